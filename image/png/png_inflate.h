// Inside the PNG reader: the IDAT data inflated straight from the file
// buffer, and the small window of rows it is inflated into.
//
// Memory: the inflated data never exists whole. The window holds a batch of
// rows (the row above the batch kept in front of it), so a decode holds the
// file, the pixel block and a constant beside them.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "image/png/png_decoder.h"

// How an inflated stream ended, in the terms of the acceptance rules.
enum class StreamEnd { Exact, WrongSize, Failed };

// zlib's streaming inflate fed the IDAT payloads in file order, straight
// from the file buffer. read() hands out the filtered image data in pieces;
// finish() then drains the rest of the stream and says whether it ended
// after exactly the expected bytes. The acceptance rules are those of one
// inflate of the joined payloads into a buffer of inflateCapacity bytes:
// the stream must end (its Adler-32 checked) within that room, after
// exactly the expected size; input after its end is ignored.
class IdatStream {
public:
    explicit IdatStream(const PngDecoder* decoder);
    ~IdatStream();
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    // The next `count` bytes of the inflated data into out. False when the
    // stream ended, failed or ran out of input first.
    bool read(uint8_t* out, size_t count);

    // Inflates what is left into scratch room, up to capacity bytes of
    // output in all, and judges the whole stream.
    StreamEnd finish(uint32_t expected, uint32_t capacity);

    uint64_t produced() const { return stream_.total_out; }
    // What went wrong with a failed stream, in zlib's words where it has some.
    std::string failure() const;

private:
    // One inflate call, fed the next non-empty payload when the input is
    // used up. False once the stream has ended, failed or has no input left
    // (the status says which).
    bool step();

    const PngDecoder* decoder_;
    uint32_t nextChunk_;
    z_stream stream_;
    bool ready_ = false;
    int status_ = Z_OK;
    uint32_t room_ = 0;  // set when the stream wanted more than this much room
};

// Filtered rows of the current pass, inflated a batch at a time into a small
// window: slot 0 keeps the previous batch's last row (the row above the
// batch's first), so every row has the one above it just before it, as the
// filters want.
class RowWindow {
public:
    // Room for batches of rows of at most maxRowBytes; false on no memory.
    bool reserve(uint32_t maxRowBytes);
    uint32_t rowsPerBatch() const { return rowsPerBatch_; }

    // The next `rows` rows of rowBytes each from the stream; the first at
    // the returned pointer, each next one rowBytes further on. `continues`
    // says the previous batch was of the same pass (its last row is then
    // kept above). Null when the stream gives out.
    uint8_t* fill(IdatStream& stream, uint32_t rowBytes, uint32_t rows, bool continues);

private:
    // About what stays in a core's L2 cache beside the pixel rows written.
    static constexpr uint32_t WINDOW_BYTES = 64 * 1024;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> window_;
    uint32_t rowsPerBatch_ = 1;
    uint32_t lastRows_ = 0;
};
