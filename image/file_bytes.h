// Reading a whole file into memory, for readers that then walk it with a
// ByteCursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/load_reason.h"

// OpenFile: a file opened for binary reading by the constructor and closed by
// the destructor, so every path out of a reader closes it. get() is null when
// the file could not be opened; then *why (when given) says why: NoFileName
// for a null path, CannotOpen with the system's words.
class OpenFile {
public:
    explicit OpenFile(const char* path, LoadReason* why = nullptr);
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
// again before returning) in `out`. False, with `out` empty and *why saying
// which, when the path is null or the file cannot be opened (as OpenFile),
// cannot be read, a directory say (CannotRead), or is larger than maxBytes
// (FileTooLarge). An empty file gives true and an empty `out`.
bool readFileBytes(const char* path, size_t maxBytes, std::vector<uint8_t>* out, LoadReason* why = nullptr);

// readFilePrefix: up to `count` bytes from the start of the file at `path`
// into `out` (which is resized to what was read; a shorter file gives fewer
// bytes). False, with `out` empty, when the path is null or the file cannot
// be opened or read, with *why as for readFileBytes.
bool readFilePrefix(const char* path, size_t count, std::vector<uint8_t>* out, LoadReason* why = nullptr);

// Files larger than this are not pictures we read.
inline constexpr size_t MAX_IMAGE_FILE_BYTES = size_t{512} << 20;
