// Reading a whole file into memory, for readers that then walk it with a
// ByteCursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// OpenFile: a file opened for binary reading by the constructor and closed by
// the destructor, so every path out of a reader closes it. get() is null when
// the file could not be opened.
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

// readFileBytes: the whole file at `path` (opened in binary mode and closed
// again before returning) in `out`. False, with `out` empty, when the path is
// null, the file cannot be opened or read (a directory, say), or it is larger
// than maxBytes. An empty file gives true and an empty `out`.
bool readFileBytes(const char* path, size_t maxBytes, std::vector<uint8_t>* out);

// readFilePrefix: up to `count` bytes from the start of the file at `path`
// into `out` (which is resized to what was read; a shorter file gives fewer
// bytes). False, with `out` empty, when the path is null or the file cannot
// be opened or read.
bool readFilePrefix(const char* path, size_t count, std::vector<uint8_t>* out);

// Files larger than this are not pictures we read.
inline constexpr size_t MAX_IMAGE_FILE_BYTES = size_t{512} << 20;
