// ByteCursor: how the BMP and PNG readers walk a file's bytes (libjpeg reads
// the JPEG reader's own).
//
// A cursor over a buffer the caller owns. Every read is bounds-checked and
// all-or-nothing: a read that does not fit in what remains returns false and
// leaves the cursor where it was, so a truncated file can never be read past
// its end. view() hands out a checked span in place (a chunk's data, a row of
// pixels), which the reader then reads within its length. Integers are
// assembled byte by byte (no unaligned loads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }

    // Moves to an absolute position; false (and no move) beyond the end.
    bool seek(size_t position) {
        if (position > size_) return false;
        pos_ = position;
        return true;
    }

    bool skip(size_t count) {
        if (count > remaining()) return false;
        pos_ += count;
        return true;
    }

    // Hands out a view of the next `count` bytes in place and moves past them.
    bool view(size_t count, const uint8_t** out) {
        if (count > remaining()) return false;
        *out = data_ + pos_;
        pos_ += count;
        return true;
    }

    bool readBytes(void* out, size_t count) {
        const uint8_t* bytes;
        if (!view(count, &bytes)) return false;
        if (count != 0) std::memcpy(out, bytes, count);
        return true;
    }

    bool readU8(uint8_t* out) { return readBytes(out, 1); }

    bool readU16le(uint16_t* out) {
        const uint8_t* b;
        if (!view(2, &b)) return false;
        *out = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }

    bool readU32le(uint32_t* out) {
        const uint8_t* b;
        if (!view(4, &b)) return false;
        *out = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
               (uint32_t{b[3]} << 24);
        return true;
    }

    bool readI32le(int32_t* out) {
        uint32_t u;
        if (!readU32le(&u)) return false;
        *out = static_cast<int32_t>(u);
        return true;
    }

    bool readU32be(uint32_t* out) {
        const uint8_t* b;
        if (!view(4, &b)) return false;
        *out = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) |
               uint32_t{b[3]};
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
