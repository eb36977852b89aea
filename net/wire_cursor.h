// WireReader and WireWriter: the one way the session layer reads and writes
// packet bytes.
//
// WireReader walks a buffer the caller owns. Every read is bounds-checked and
// all-or-nothing: a read that does not fit in what is left returns false and
// moves nothing, so no packet can be read past its end. WireWriter fills a
// caller's fixed buffer and remembers when something did not fit; a writer
// that overflowed has written nothing beyond its buffer. Integers are
// little-endian and assembled byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }

    bool u8(uint8_t* out) { return little(out); }
    bool u16(uint16_t* out) { return little(out); }
    bool u32(uint32_t* out) { return little(out); }
    bool i32(int32_t* out) {
        uint32_t u;
        if (!little(&u)) return false;
        *out = static_cast<int32_t>(u);
        return true;
    }
    // The next `count` bytes, in place.
    bool bytes(size_t count, const uint8_t** out) {
        if (count > remaining()) return false;
        *out = data_ + pos_;
        pos_ += count;
        return true;
    }

private:
    template <typename T>
    bool little(T* out) {
        if (sizeof(T) > remaining()) return false;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (T{data_[pos_ + i]} << (8 * i)));
        pos_ += sizeof(T);
        *out = v;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class WireWriter {
public:
    WireWriter(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}

    // The bytes written; 0 once anything did not fit.
    size_t size() const { return overflowed_ ? 0 : pos_; }

    void u8(uint8_t v) { little(v); }
    void u16(uint16_t v) { little(v); }
    void u32(uint32_t v) { little(v); }
    void i32(int32_t v) { little(static_cast<uint32_t>(v)); }
    void bytes(const void* from, size_t count) {
        if (!fits(count)) return;
        const auto* b = static_cast<const uint8_t*>(from);
        for (size_t i = 0; i < count; ++i) data_[pos_ + i] = b[i];
        pos_ += count;
    }

private:
    bool fits(size_t count) {
        if (overflowed_ || count > capacity_ - pos_) overflowed_ = true;
        return !overflowed_;
    }
    template <typename T>
    void little(T v) {
        if (!fits(sizeof(T))) return;
        for (size_t i = 0; i < sizeof(T); ++i) data_[pos_ + i] = static_cast<uint8_t>(v >> (8 * i));
        pos_ += sizeof(T);
    }

    uint8_t* data_;
    size_t capacity_;
    size_t pos_ = 0;
    bool overflowed_ = false;
};
