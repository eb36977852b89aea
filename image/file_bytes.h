// Reading a whole file into memory, for readers that then walk it with a
// ByteCursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
