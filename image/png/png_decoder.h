// Inside the PNG reader: the decoder state of one decode and the steps that
// fill it. The chunk reader (png_chunks.cpp) walks the file and reads IHDR,
// PLTE and tRNS and notes where the IDAT data lies; the pixel decoder
// (png_pixels.cpp) inflates that data (png_inflate.cpp), undoes the row
// filters (png_unfilter.cpp) and Adam7 interlacing and writes the pixels
// (png_layouts.cpp); png.cpp runs the steps in order. Private to image/:
// only the reader, its tests, fuzz target and benchmarks see this header.
//
// Every step reports success or failure; on failure it also records in
// `PngDecoder::reason` which check refused the file (the first one only).
// The public entry points still give plain null and hand the reason out.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/load_reason.h"
#include "image/png/png.h"

inline constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// IHDR's colour types.
inline constexpr uint8_t PNG_COLOUR_GREY = 0;
inline constexpr uint8_t PNG_COLOUR_RGB = 2;
inline constexpr uint8_t PNG_COLOUR_PALETTE = 3;
inline constexpr uint8_t PNG_COLOUR_GREY_ALPHA = 4;
inline constexpr uint8_t PNG_COLOUR_RGBA = 6;

// The smallest buffer worth looking at: signature plus IHDR, IDAT and IEND.
inline constexpr size_t PNG_MIN_FILE_BYTES = 49;

// One chunk as found by the chunk walk. `data` points into the file buffer;
// nothing is copied.
struct PngChunk {
    uint32_t length;
    uint8_t type[4];
    const uint8_t* data;
    uint32_t crc;
};

// The state of one decode; a local of one decodePng call, zeroed at start.
// It owns nothing: `fileData` belongs to the caller and must outlive it, and
// the chunks it keeps point into that buffer.
//
// The chunk walk keeps only what the reader uses: the first chunk (which
// must be IHDR), the first PLTE and tRNS, and where the IDAT chunks lie (the
// first one's offset, the end of the last one and their payload total), so
// its memory does not grow with the number of chunks. The pixel decoder
// inflates the IDAT payloads in file order straight from the file buffer.
struct PngDecoder {
    uint32_t width;
    uint32_t height;
    uint8_t bitDepth;
    uint8_t colourType;
    uint8_t compressionMethod;
    uint8_t filterMethod;
    uint8_t interlaceMethod;   // 0 none, 1 Adam7
    uint8_t palette[256][3];   // red, green, blue; entries not given stay black
    uint32_t paletteCount;
    bool hasTransparency;
    uint8_t paletteAlpha[256];
    uint16_t greyKey;
    uint16_t redKey, greenKey, blueKey;
    const uint8_t* fileData;
    uint32_t fileSize;
    uint32_t readPos;          // next byte of the chunk walk
    uint32_t bytesPerPixel;    // 1..8, the distance of Sub, Average and Paeth
    // What the walk found.
    uint32_t chunkCount;       // chunks walked
    PngChunk firstChunk;       // chunk 0
    PngChunk lastChunk;        // the last chunk walked
    bool hasPlte, hasTrns;
    PngChunk plte, trns;       // the first of each
    uint32_t firstIdat;        // offset of the first IDAT chunk (0: none)
    uint32_t idatEnd;          // offset just past the last IDAT chunk
    uint32_t idatBytes;        // payload bytes of all IDAT chunks
    uint32_t expectedBytes;    // the filtered image data the header implies
    bool decoded;              // every parse step succeeded
    LoadReason reason;         // the first check that refused the file
};

// ---- Chunk reader ----------------------------------------------------------

// Records `failure` as the decoder's reason unless an earlier check already
// refused the file, and reports failure. The second form words a detail as
// printf does.
inline bool failPng(PngDecoder* decoder, LoadFailure failure) {
    if (decoder->reason.failure == LoadFailure::None) setLoadReason(&decoder->reason, failure);
    return false;
}
inline bool failPng(PngDecoder* decoder, LoadFailure failure, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline bool failPng(PngDecoder* decoder, LoadFailure failure, const char* format, ...) {
    if (decoder->reason.failure != LoadFailure::None) return false;
    va_list args;
    va_start(args, format);
    setLoadReasonv(&decoder->reason, failure, format, args);
    va_end(args);
    return false;
}

// Zeroes the decoder and binds it to the file buffer. Fails (PngSizeTooLarge)
// for a buffer whose size does not fit the 32-bit offsets.
bool initDecoder(PngDecoder* decoder, const uint8_t* buffer, size_t size);
// Signature, chunk walk, header, the image data's size, bytes per pixel,
// palette (colour type 3), transparency; sets `decoded`. The image data
// itself is inflated by convertToImage.
bool parsePng(PngDecoder* decoder);
bool checkSignature(const uint8_t* bytes);
// The chunk at readPos into *chunk, CRC checked; readPos moves past it.
// False (with the reason recorded) when it runs past the end or fails its
// CRC.
bool readChunk(PngDecoder* decoder, PngChunk* chunk);
// Walks every chunk from readPos to the end of the file, keeping what the
// reader uses; fails on the first bad chunk, for fewer than 3 chunks, and
// when the last one is not IEND.
bool walkChunks(PngDecoder* decoder);
bool readHeader(PngDecoder* decoder);
bool validateHeader(PngDecoder* decoder);
bool readPalette(PngDecoder* decoder);
bool readTransparency(PngDecoder* decoder);
// The payload of the next IDAT chunk at or after *offset (a chunk boundary
// of a walked file), moving *offset past it; false when none is left.
bool nextIdatPayload(const PngDecoder* decoder, uint32_t* offset, const uint8_t** data, uint32_t* length);

// ---- Pixel decoder ---------------------------------------------------------

// Channels per pixel of a colour type (0 for a type the reader refuses).
uint32_t channelCount(uint8_t colourType);
void computeBytesPerPixel(PngDecoder* decoder);
// Bytes of one filtered row of Adam7 pass 1..7 (pass 1 alone when not
// interlaced), filter byte included; 0 for an empty pass; nullopt when the
// size does not fit in 32 bits.
std::optional<uint32_t> rowBytes(const PngDecoder* decoder, int pass);
// Size of the whole filtered image data; nullopt when it does not fit.
std::optional<uint32_t> expectedDataSize(const PngDecoder* decoder);
// The IDAT data is there and its size fits what the header implies.
bool checkImageData(PngDecoder* decoder);
// Room the IDAT stream may fill: expected * 1.2 + 12, rounded to nearest.
// A stream ending within it at another size than expected is a size
// mismatch; one that runs past it fails to inflate.
std::optional<uint32_t> inflateCapacity(uint32_t expected);
// A new pixel block in `layout`, or null (also when `decoded` is clear).
// Inflates the IDAT payloads in file order, a few rows at a time, undoes
// each row's filter and writes its pixels; the stream must end having given
// exactly expectedBytes. A second call gives null: `decoded` is cleared.
void* convertToImage(PngDecoder* decoder, PngLayout layout);

// The reference unfilter of one byte in place (filter method 0). `byte`
// points at byte `byteIndex` of row `rowIndex` of a pass whose rows lie back
// to back, each `rowLength` bytes long with its filter byte; neighbours left
// of the row's start or above the pass's first row count as 0. False, with
// the byte unchanged, for a filter type above 4.
bool unfilterByte(uint8_t* byte, uint8_t filterType, uint32_t byteIndex, uint32_t rowIndex,
                  uint32_t rowLength, uint32_t bytesPerPixel);

// The fast unfilter of one whole row in place, byte by byte, with the filter
// chosen once per row: `row` is the first byte after the filter byte, `count`
// the row's data bytes, `hasUp` whether the previous row of the pass (at
// row - (count + 1)) exists. Gives exactly what unfilterByte gives over the
// row; false for a filter type above 4.
bool unfilterRow(uint8_t* row, uint8_t filterType, uint32_t count, bool hasUp,
                 uint32_t bytesPerPixel);

// Writes one colour of the block at (x, y): one store per layout
// (png_layouts.h).
using PixelStore = void (*)(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour,
                            uint32_t width, uint32_t height);

// Converts the samples of the unit ending at lastByte (bytesPerPixel bytes,
// one byte of packed samples below depth 8) and stores them through `store`
// at x, x + xStep, ... on row y; *x ends past the unit.
void emitPixel(const PngDecoder* decoder, uint8_t* block, const uint8_t* lastByte, PixelStore store,
               uint32_t* x, uint32_t y, uint32_t xStep);
