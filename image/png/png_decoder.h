// Inside the PNG reader: the decoder state of one decode and the steps that
// fill it. The chunk reader (png_chunks.cpp) walks the file and reads IHDR,
// PLTE, tRNS and the IDAT data; the pixel decoder (png_pixels.cpp) inflates
// that data, undoes the row filters and Adam7 interlacing and writes the
// pixels. Only tests and the two halves include this header.
//
// Every step reports success or failure; on failure it also records in
// `PngDecoder::reason` which check refused the file (the first one only).
// The public entry points still give plain null and hand the reason out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/load_reason.h"
#include "image/png/png.h"

inline constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The smallest buffer worth looking at: signature plus IHDR, IDAT and IEND.
inline constexpr size_t PNG_MIN_FILE_BYTES = 49;

// One chunk as found by the chunk walk. `data` points into the file buffer.
struct PngChunk {
    uint32_t length;
    uint8_t type[4];
    const uint8_t* data;
    uint32_t crc;
};

// The state of one decode; a local of one decodePng call, zeroed at start.
// Owns the chunk records, the `chunks` array and `imageData`
// (destroyDecoder frees them); `fileData` belongs to the caller and must
// outlive the decoder.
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
    uint8_t* imageData;        // joined IDAT data, after inflating the raw rows
    uint32_t imageDataSize;
    bool hasTransparency;
    uint8_t paletteAlpha[256];
    uint16_t greyKey;
    uint16_t redKey, greenKey, blueKey;
    const uint8_t* fileData;
    uint32_t fileSize;
    uint32_t readPos;          // next byte of the chunk walk
    uint32_t bytesPerPixel;    // 1..8, the distance of Sub, Average and Paeth
    PngChunk** chunks;         // every chunk in file order
    uint32_t chunkCount;
    bool decoded;              // every parse step succeeded
    LoadReason reason;         // the first check that refused the file
};

// ---- Chunk reader ----------------------------------------------------------

// readWholeFile: a new malloc'd buffer holding the whole file at `path` (one
// read), its size in *size; null (and *size 0) for a null path, a file that
// cannot be opened or sized, an empty or oversized file, a short read or no
// memory, with *why (when given) saying which. Release with free().
uint8_t* readWholeFile(const char* path, size_t* size, LoadReason* why = nullptr);

// Records `failure` as the decoder's reason unless an earlier check already
// refused the file, and reports failure. The second form words a detail as
// printf does.
bool failPng(PngDecoder* decoder, LoadFailure failure);
bool failPng(PngDecoder* decoder, LoadFailure failure, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Zeroes the decoder and binds it to the file buffer. Fails (PngSizeTooLarge)
// for a buffer whose size does not fit the 32-bit offsets.
bool initDecoder(PngDecoder* decoder, const uint8_t* buffer, size_t size);
// Signature, chunks, header, image data (gathered and inflated), bytes per
// pixel, palette (colour type 3), transparency; sets `decoded`.
bool parsePng(PngDecoder* decoder);
bool checkSignature(const uint8_t* bytes);
// The chunk at readPos, CRC checked; readPos moves past it. Null on failure.
PngChunk* readChunk(PngDecoder* decoder);
bool readAllChunks(PngDecoder* decoder);
// Lowest index >= from whose type is the 4 given bytes, or -1.
int findChunk(const PngDecoder* decoder, const char* type, int from);
bool readHeader(PngDecoder* decoder);
bool validateHeader(PngDecoder* decoder);
bool gatherImageData(PngDecoder* decoder);
bool readPalette(PngDecoder* decoder);
bool readTransparency(PngDecoder* decoder);
// Frees the chunk records, the array and imageData; leaves fileData alone.
void destroyDecoder(PngDecoder* decoder);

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
// Replaces imageData by its inflated form; succeeds only when it inflates to
// exactly expectedDataSize bytes.
bool inflateImageData(PngDecoder* decoder);
// A new pixel block in `layout`, or null (also when `decoded` is clear).
// The row filters are undone in place in `imageData`, so the decoder's data
// is spent afterwards: `decoded` is cleared and a second call gives null.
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

// Writes one colour of the block at (x, y); one per layout.
using PixelStore = void (*)(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour,
                            uint32_t width, uint32_t height);
void storePixelShortHeader(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour,
                           uint32_t width, uint32_t height);
void storePixelFullHeader(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour,
                          uint32_t width, uint32_t height);
void storePixelBareBottomUp(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour,
                            uint32_t width, uint32_t height);

// Converts the samples of the unit ending at lastByte (bytesPerPixel bytes,
// one byte of packed samples below depth 8) and stores them through `store`
// at x, x + xStep, ... on row y; *x ends past the unit.
void emitPixel(const PngDecoder* decoder, uint8_t* block, const uint8_t* lastByte, PixelStore store,
               uint32_t* x, uint32_t y, uint32_t xStep);
