// The PNG reader's inflate stream and row window (png_inflate.h).
#include "image/png/png_inflate.h"

#include <algorithm>
#include <cstring>

#include "gfx/checked_size.h"

IdatStream::IdatStream(const PngDecoder* decoder) : decoder_(decoder), nextChunk_(decoder->firstIdat) {
    stream_ = z_stream{};
    ready_ = inflateInit(&stream_) == Z_OK;
    if (!ready_) status_ = Z_MEM_ERROR;
}

IdatStream::~IdatStream() {
    if (ready_) inflateEnd(&stream_);
}

bool IdatStream::read(uint8_t* out, size_t count) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(count);
    while (stream_.avail_out != 0 && step()) {
    }
    return stream_.avail_out == 0;  // the last step may also have ended the stream
}

StreamEnd IdatStream::finish(uint32_t expected, uint32_t capacity) {
    uint8_t scratch[4096];
    while (status_ == Z_OK) {
        const uint64_t room = uint64_t{capacity} - stream_.total_out;
        stream_.next_out = scratch;
        stream_.avail_out = static_cast<uInt>(std::min<uint64_t>(room, sizeof scratch));
        // With no room left only an end that gives no more output fits;
        // a stream that wants more room than that fails.
        if (!step() && status_ == Z_OK) {
            status_ = Z_BUF_ERROR;
            room_ = capacity;
        }
    }
    if (status_ == Z_STREAM_END) return stream_.total_out == expected ? StreamEnd::Exact : StreamEnd::WrongSize;
    return StreamEnd::Failed;
}

std::string IdatStream::failure() const {
    if (room_ != 0) return "it needs more than the " + std::to_string(room_) + " bytes of room";
    if (status_ == Z_BUF_ERROR) return "the data ends inside the stream";
    return stream_.msg != nullptr ? stream_.msg : zError(status_);
}

bool IdatStream::step() {
    if (status_ != Z_OK) return false;
    if (stream_.avail_in == 0) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        while (stream_.avail_in == 0 && nextIdatPayload(decoder_, &nextChunk_, &data, &length)) {
            stream_.next_in = const_cast<Bytef*>(data);
            stream_.avail_in = length;
        }
    }
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result == Z_OK) return true;
    // No progress: with no input left the stream is cut short; with no
    // room left the caller decides.
    if (result == Z_BUF_ERROR && stream_.avail_out == 0) return false;
    status_ = result == Z_NEED_DICT ? Z_DATA_ERROR : result;
    return false;
}

bool RowWindow::reserve(uint32_t maxRowBytes) {
    rowsPerBatch_ = std::max<uint32_t>(1, WINDOW_BYTES / maxRowBytes);
    size_t bytes = 0;
    if (!checkedMul(size_t{rowsPerBatch_} + 1, maxRowBytes, &bytes)) return false;
    window_.reset(static_cast<uint8_t*>(std::malloc(bytes)));
    return window_ != nullptr;
}

uint8_t* RowWindow::fill(IdatStream& stream, uint32_t rowBytes, uint32_t rows, bool continues) {
    uint8_t* first = window_.get() + rowBytes;
    if (continues) std::memcpy(window_.get(), window_.get() + size_t{lastRows_} * rowBytes, rowBytes);
    lastRows_ = rows;
    return stream.read(first, size_t{rows} * rowBytes) ? first : nullptr;
}
