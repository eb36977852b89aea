#include "image/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gfx/checked_size.h"

namespace {

// The system's words for a failed read, or a plain "read error" when the
// read left errno clear.
void setReadFailure(LoadReason* why) {
    setLoadReason(why, LoadFailure::CannotRead, errno != 0 ? std::strerror(errno) : "read error");
}

}  // namespace

OpenFile::OpenFile(const char* path, LoadReason* why) : file_(nullptr) {
    if (path == nullptr) {
        setLoadReason(why, LoadFailure::NoFileName);
        return;
    }
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) setLoadReason(why, LoadFailure::CannotOpen, std::strerror(errno));
}

bool readFilePrefix(const char* path, size_t count, std::vector<uint8_t>* out, LoadReason* why) {
    out->clear();
    OpenFile file(path, why);
    if (file.get() == nullptr) return false;
    out->resize(count);
    errno = 0;
    size_t got = count == 0 ? 0 : std::fread(out->data(), 1, count, file.get());
    if (std::ferror(file.get())) {
        setReadFailure(why);
        out->clear();
        return false;
    }
    out->resize(got);
    return true;
}

bool readFileBytes(const char* path, size_t maxBytes, std::vector<uint8_t>* out, LoadReason* why) {
    out->clear();
    OpenFile file(path, why);
    if (file.get() == nullptr) return false;

    // The size the file reports, when it reports one, is only a first guess
    // that spares regrowing the buffer: reading goes on in chunks until the
    // end, so a file whose size cannot be asked for (or that changes) still
    // reads right, and a directory fails its first read.
    size_t guess = 0;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        long end = std::ftell(file.get());
        if (end > 0 && static_cast<unsigned long>(end) <= maxBytes) guess = static_cast<size_t>(end);
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) guess = 0;
    std::clearerr(file.get());

    size_t filled = 0;
    out->resize(guess != 0 ? guess + 1 : 64 * 1024);  // one spare byte shows the end without a regrow
    errno = 0;
    for (;;) {
        if (filled == out->size()) {
            if (out->size() > maxBytes) break;
            size_t grown;
            if (!checkedMul(out->size(), 2, &grown)) break;
            out->resize(std::min(grown, maxBytes + 1));  // one past the limit shows it was passed
        }
        size_t got = std::fread(out->data() + filled, 1, out->size() - filled, file.get());
        filled += got;
        if (got == 0) break;
    }
    if (std::ferror(file.get())) {
        setReadFailure(why);
        out->clear();
        return false;
    }
    if (filled > maxBytes) {
        setLoadReasonf(why, LoadFailure::FileTooLarge, "%zu", maxBytes);
        out->clear();
        return false;
    }
    out->resize(filled);
    return true;
}
