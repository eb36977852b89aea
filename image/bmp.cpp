#include "image/bmp.h"

#include <algorithm>
#include <array>
#include <vector>

#include "gfx/checked_size.h"
#include "gfx/screen.h"
#include "image/byte_cursor.h"
#include "image/file_bytes.h"

namespace {

constexpr uint32_t OPAQUE = 0xFF000000u;
constexpr size_t MAX_PALETTE_ENTRIES = 256;
constexpr size_t MASK_BYTES = 12;

enum Compression : uint32_t { Plain = 0, Rle8 = 1, Rle4 = 2, BitFields = 3 };

struct BmpHeader {
    uint32_t dataOffset = 0;
    uint32_t infoHeaderSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
};

// The fields of the 54-byte header. The cursor must hold at least 54 bytes.
BmpHeader parseHeader(ByteCursor cursor) {
    BmpHeader h;
    bool ok = cursor.seek(10) && cursor.readU32le(&h.dataOffset) &&
              cursor.readU32le(&h.infoHeaderSize) && cursor.readI32le(&h.width) &&
              cursor.readI32le(&h.height) && cursor.skip(2) &&
              cursor.readU16le(&h.bitsPerPixel) && cursor.readU32le(&h.compression);
    (void)ok;  // 54 bytes are there; every read above fits
    return h;
}

struct PictureSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Width and height from bytes 18-25 of the header, the bytes a file shorter
// than the header lacks read as zero.
PictureSize headerDimensions(const uint8_t* data, size_t size) {
    uint8_t header[BMP_HEADER_BYTES] = {};
    std::copy_n(data, std::min(size, BMP_HEADER_BYTES), header);
    ByteCursor cursor(header, sizeof header);
    PictureSize picture;
    (void)(cursor.seek(18) && cursor.readI32le(&picture.width) && cursor.readI32le(&picture.height));
    return picture;
}

using Palette = std::array<uint32_t, MAX_PALETTE_ENTRIES>;

// Where decoded pixels go: file row r is image row fileHeight - 1 - r, and
// only the part inside both the file's and the image's size is written.
class RowTarget {
public:
    RowTarget(Image* image, int32_t fileWidth, int32_t fileHeight)
        : image_(image),
          fileHeight_(fileHeight),
          columns_(std::min(fileWidth, image->header.width)),
          rows_(std::min(fileHeight, image->header.height)) {}

    int32_t fileHeight() const { return fileHeight_; }
    int32_t columns() const { return columns_; }

    // The target row of file row r, or null when it lies outside the image.
    uint32_t* row(int32_t fileRow) const {
        int32_t y = fileHeight_ - 1 - fileRow;
        if (y < 0 || y >= rows_) return nullptr;
        return imagePixels(image_, y);
    }

private:
    Image* image_;
    int32_t fileHeight_;
    int32_t columns_;
    int32_t rows_;
};

// Bytes of one stored row: the pixel bytes (bits rounded up to whole bytes)
// and the row padded to a multiple of 4.
bool rowLengths(int32_t width, unsigned bits, size_t* pixelBytes, size_t* paddedBytes) {
    size_t rowBits;
    if (!checkedMul(static_cast<size_t>(width), bits, &rowBits)) return false;
    size_t roundedBits;
    if (!checkedAdd(rowBits, 7, &roundedBits)) return false;
    *pixelBytes = roundedBits / 8;
    size_t padded;
    if (!checkedAdd(*pixelBytes, 3, &padded)) return false;
    *paddedBytes = padded & ~size_t{3};
    return true;
}

LoadFailure readPalette(ByteCursor& cursor, size_t entries, Palette* palette) {
    palette->fill(OPAQUE);  // entries the file does not give are opaque black
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e;
        if (!cursor.view(4, &e)) return LoadFailure::BmpShortPalette;
        (*palette)[i] = OPAQUE | uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0];
    }
    return LoadFailure::None;
}

// ---- uncompressed rows ----

void convertIndexed(const uint8_t* src, unsigned bits, const Palette& palette, uint32_t* dst,
                    int32_t count) {
    const unsigned perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int32_t x = 0; x < count; ++x) {
        unsigned byte = src[static_cast<size_t>(x) / perByte];
        unsigned slot = static_cast<unsigned>(x) % perByte;
        unsigned shift = 8 - bits * (slot + 1);
        dst[x] = palette[(byte >> shift) & mask];
    }
}

void convert32(const uint8_t* src, uint32_t* dst, int32_t count) {
    for (int32_t x = 0; x < count; ++x, src += 4)
        dst[x] = uint32_t{src[3]} << 24 | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
}

// One channel of a bit-field file: where its mask sits and how wide it is.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    uint32_t maxValue = 0;

    uint32_t to8(uint32_t pixel) const {
        uint32_t v = (pixel & mask) >> shift;
        return static_cast<uint32_t>((uint64_t{v} * 255 + maxValue / 2) / maxValue);
    }
};

bool makeChannel(uint32_t mask, Channel* out) {
    if (mask == 0) return false;
    unsigned shift = static_cast<unsigned>(__builtin_ctz(mask));
    uint32_t value = mask >> shift;
    if ((value & (value + 1)) != 0) return false;  // not one run of set bits
    *out = Channel{mask, shift, value};
    return true;
}

struct BitFieldChannels {
    Channel red, green, blue;
};

void convertBitFields(const uint8_t* src, const BitFieldChannels& ch, uint32_t* dst,
                      int32_t count) {
    for (int32_t x = 0; x < count; ++x, src += 4) {
        uint32_t v = uint32_t{src[0]} | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16 |
                     uint32_t{src[3]} << 24;
        dst[x] = OPAQUE | ch.red.to8(v) << 16 | ch.green.to8(v) << 8 | ch.blue.to8(v);
    }
}

struct RowFormat {
    unsigned bits;
    const Palette* palette;           // for 1, 4, 8 bits
    const BitFieldChannels* channels;  // for bit fields
};

void convertRow(const RowFormat& f, const uint8_t* src, uint32_t* dst, int32_t count) {
    if (f.channels != nullptr) {
        convertBitFields(src, *f.channels, dst, count);
        return;
    }
    switch (f.bits) {
        // Blue, green, red: the layer's row conversion in file byte order.
        case 24: convertPixelRow(src, 24, reinterpret_cast<uint8_t*>(dst), 32, count, false); break;
        case 32: convert32(src, dst, count); break;
        default: convertIndexed(src, f.bits, *f.palette, dst, count); break;
    }
}

LoadFailure readPlainRows(ByteCursor& cursor, int32_t fileWidth, const RowFormat& format,
                        const RowTarget& target) {
    size_t pixelBytes, paddedBytes;
    if (!rowLengths(fileWidth, format.bits, &pixelBytes, &paddedBytes)) return LoadFailure::BmpBadSize;
    // Packed rows (1 and 4 bits) need only their pixel bytes; the padding is
    // dropped when present. Byte-sized rows need the whole padded row.
    const bool packed = format.bits < 8;
    const size_t needed = packed ? pixelBytes : paddedBytes;
    for (int32_t r = 0; r < target.fileHeight(); ++r) {
        const uint8_t* src;
        if (!cursor.view(needed, &src)) return LoadFailure::BmpTruncated;
        if (packed) (void)cursor.skip(std::min(paddedBytes - pixelBytes, cursor.remaining()));
        if (uint32_t* dst = target.row(r)) convertRow(format, src, dst, target.columns());
    }
    return LoadFailure::None;
}

// ---- run-length streams ----

// The write position of a run-length stream, in file coordinates.
class RlePen {
public:
    RlePen(const RowTarget& target, const Palette& palette) : target_(target), palette_(palette) {
        row_ = target_.row(0);
    }

    bool pastTop() const { return fileRow_ >= target_.fileHeight(); }

    void put(unsigned index) {
        if (row_ != nullptr && x_ < target_.columns()) row_[x_] = palette_[index];
        if (x_ < target_.columns()) ++x_;  // past the edge nothing moves or lands
    }

    void newLine() { moveTo(0, int64_t{fileRow_} + 1); }
    void delta(unsigned dx, unsigned dy) { moveTo(int64_t{x_} + dx, int64_t{fileRow_} + dy); }

private:
    // Wide arguments: a jump near the largest heights must not wrap.
    void moveTo(int64_t x, int64_t fileRow) {
        x_ = static_cast<int32_t>(std::min<int64_t>(x, target_.columns()));
        fileRow_ = static_cast<int32_t>(std::min<int64_t>(fileRow, target_.fileHeight()));
        row_ = pastTop() ? nullptr : target_.row(fileRow_);
    }

    const RowTarget& target_;
    const Palette& palette_;
    int32_t x_ = 0;
    int32_t fileRow_ = 0;
    uint32_t* row_ = nullptr;
};

// RLE8 (bits 8) and RLE4 (bits 4): pairs of (count, value) runs; a zero count
// escapes to 0 end of line, 1 end of bitmap, 2 delta (dx, dy), or n >= 3
// literal indices, padded to an even number of bytes.
LoadFailure readRunLengthStream(ByteCursor& cursor, unsigned bits, const Palette& palette,
                              const RowTarget& target) {
    RlePen pen(target, palette);
    while (!pen.pastTop()) {
        uint8_t count, value;
        if (!cursor.readU8(&count) || !cursor.readU8(&value)) return LoadFailure::BmpTruncated;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                pen.put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
            continue;
        }
        switch (value) {
            case 0: pen.newLine(); break;
            case 1: return LoadFailure::None;
            case 2: {
                uint8_t dx, dy;
                if (!cursor.readU8(&dx) || !cursor.readU8(&dy)) return LoadFailure::BmpTruncated;
                pen.delta(dx, dy);
                break;
            }
            default: {
                const size_t bytes = bits == 8 ? value : (value + 1u) / 2;
                const uint8_t* literal;
                if (!cursor.view(bytes, &literal)) return LoadFailure::BmpTruncated;
                for (unsigned i = 0; i < value; ++i)
                    pen.put(bits == 8 ? literal[i]
                                      : (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F));
                if (bytes % 2 != 0 && !cursor.skip(1)) return LoadFailure::BmpTruncated;
                break;
            }
        }
    }
    return LoadFailure::None;
}

// ---- the checks and the dispatch ----

bool formatIsRead(const BmpHeader& h) {
    switch (h.compression) {
        case Plain:
            return h.bitsPerPixel == 1 || h.bitsPerPixel == 4 || h.bitsPerPixel == 8 ||
                   h.bitsPerPixel == 24 || h.bitsPerPixel == 32;
        case Rle8: return h.bitsPerPixel == 8;
        case Rle4: return h.bitsPerPixel == 4;
        case BitFields: return h.bitsPerPixel == 32;
        default: return false;
    }
}

LoadFailure readMasks(ByteCursor& cursor, BitFieldChannels* channels) {
    uint32_t r, g, b;
    if (!cursor.readU32le(&r) || !cursor.readU32le(&g) || !cursor.readU32le(&b))
        return LoadFailure::BmpBadMasks;
    if (!makeChannel(r, &channels->red) || !makeChannel(g, &channels->green) ||
        !makeChannel(b, &channels->blue))
        return LoadFailure::BmpBadMasks;
    return LoadFailure::None;
}

// Every check and the pixels; *header gets the fields once they are read.
LoadFailure readPixels(const uint8_t* data, size_t size, Image* image, BmpHeader* header) {
    if (image == nullptr) return LoadFailure::BmpUnsupportedImage;
    ByteCursor cursor(data, size);
    uint8_t first;
    if (!cursor.readU8(&first) || first != 'B') return LoadFailure::BmpNotBmp;
    cursor.seek(0);
    if (size < BMP_HEADER_BYTES) return LoadFailure::BmpShortHeader;
    if (data[1] != 'M') return LoadFailure::BmpBadSignature;
    const BmpHeader h = *header = parseHeader(cursor);
    if (h.infoHeaderSize != 40) return LoadFailure::BmpBadInfoHeaderSize;
    if (h.bitsPerPixel == 15 || h.bitsPerPixel == 16) return LoadFailure::BmpSixteenBit;
    if (h.width <= 0 || h.height <= 0) return LoadFailure::BmpBadSize;
    if (!formatIsRead(h)) return LoadFailure::BmpUnsupportedFormat;
    if (image->header.bpp != 4) return LoadFailure::BmpUnsupportedImage;

    const size_t maskBytes = h.compression == BitFields ? MASK_BYTES : 0;
    const size_t tableStart = BMP_HEADER_BYTES + maskBytes;
    if (h.dataOffset < tableStart) return LoadFailure::BmpBadDataOffset;
    const size_t entries = (h.dataOffset - tableStart) / 4;
    if (entries > MAX_PALETTE_ENTRIES) return LoadFailure::BmpBadDataOffset;

    cursor.seek(BMP_HEADER_BYTES);
    BitFieldChannels channels;
    if (maskBytes != 0) {
        if (LoadFailure s = readMasks(cursor, &channels); s != LoadFailure::None) return s;
    }
    Palette palette;
    if (LoadFailure s = readPalette(cursor, entries, &palette); s != LoadFailure::None) return s;

    const RowTarget target(image, h.width, h.height);
    if (h.compression == Rle8 || h.compression == Rle4)
        return readRunLengthStream(cursor, h.bitsPerPixel, palette, target);
    const RowFormat format{h.bitsPerPixel, &palette, maskBytes != 0 ? &channels : nullptr};
    return readPlainRows(cursor, h.width, format, target);
}

// The reason for `failure`, with the header field that refused the file.
void setBmpReason(LoadReason* why, LoadFailure failure, const BmpHeader& h) {
    switch (failure) {
        case LoadFailure::BmpBadInfoHeaderSize: setLoadReasonf(why, failure, "%u", h.infoHeaderSize); break;
        case LoadFailure::BmpSixteenBit: setLoadReasonf(why, failure, "%u", unsigned{h.bitsPerPixel}); break;
        case LoadFailure::BmpBadDataOffset: setLoadReasonf(why, failure, "%u", h.dataOffset); break;
        case LoadFailure::BmpUnsupportedFormat:
            setLoadReasonf(why, failure, "%u bits per pixel with compression %u", unsigned{h.bitsPerPixel},
                           h.compression);
            break;
        default: setLoadReason(why, failure); break;
    }
}

// The image the header's size asks for, or null with the reason.
Image* createSizedImage(const uint8_t* header, size_t size, LoadReason* why) {
    const PictureSize picture = headerDimensions(header, size);
    Image* image = createImage(picture.width, picture.height);
    if (image == nullptr) setImageRefusal(why, picture.width, picture.height);
    return image;
}

}  // namespace

LoadFailure decodeBmpPixels(const uint8_t* data, size_t size, Image* image, LoadReason* why) {
    BmpHeader header;
    const LoadFailure failure = readPixels(data, size, image, &header);
    setBmpReason(why, failure, header);
    return failure;
}

bool readBmpPixels(const char* fileName, Image* image, LoadReason* why) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(fileName, MAX_IMAGE_FILE_BYTES, &bytes, why)) return false;
    return decodeBmpPixels(bytes.data(), bytes.size(), image, why) == LoadFailure::None;
}

Image* decodeBmp(const uint8_t* data, size_t size, LoadReason* why) {
    Image* image = createSizedImage(data, size, why);
    if (image != nullptr) (void)decodeBmpPixels(data, size, image, why);
    return image;
}

Image* loadBmp(const char* fileName, LoadReason* why) {
    std::vector<uint8_t> header;
    if (!readFilePrefix(fileName, BMP_HEADER_BYTES, &header, why)) return nullptr;
    if (header.empty()) {
        setLoadReason(why, LoadFailure::EmptyFile);
        return nullptr;
    }
    Image* image = createSizedImage(header.data(), header.size(), why);
    if (image != nullptr) (void)readBmpPixels(fileName, image, why);
    return image;
}
