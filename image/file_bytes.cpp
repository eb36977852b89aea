#include "image/file_bytes.h"

#include <cstdio>

namespace {

// Owns a FILE* for the length of one read.
class OpenFile {
public:
    explicit OpenFile(const char* path) : file_(std::fopen(path, "rb")) {}
    ~OpenFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

}  // namespace

bool readFilePrefix(const char* path, size_t count, std::vector<uint8_t>* out) {
    out->clear();
    if (path == nullptr) return false;
    OpenFile file(path);
    if (file.get() == nullptr) return false;
    out->resize(count);
    size_t got = count == 0 ? 0 : std::fread(out->data(), 1, count, file.get());
    if (std::ferror(file.get())) {
        out->clear();
        return false;
    }
    out->resize(got);
    return true;
}

bool readFileBytes(const char* path, size_t maxBytes, std::vector<uint8_t>* out) {
    out->clear();
    if (path == nullptr) return false;
    OpenFile file(path);
    if (file.get() == nullptr) return false;

    // Read in chunks rather than trusting a seek to the end: that also works
    // for files whose size cannot be asked for, and a directory fails its
    // first read.
    uint8_t chunk[64 * 1024];
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got > maxBytes - out->size()) {
            out->clear();
            return false;
        }
        out->insert(out->end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get())) {
        out->clear();
        return false;
    }
    return true;
}
