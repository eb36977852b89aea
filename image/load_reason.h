// LoadReason: why a picture file gave what it gave, the one failure channel
// of every reader.
//
// Each reader keeps its plain result (a new image or block, or null) and
// takes an optional LoadReason* that it fills on every call: None when the
// picture was read whole, otherwise the check that stopped it. With a null
// result that says why nothing was given. A BMP file whose pixels stop early
// still gives its image (MASK_COLOUR where nothing was read); the reason then
// names where the pixels stopped. Warnings of the decoding library (a JPEG
// file cut short, say) are no failure: the picture comes back and the
// reason is None.
//
// describeLoadReason words a reason as one short line for people; tests and
// programs that must tell the checks apart compare `failure`.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

enum class LoadFailure : uint8_t {
    None,
    // Any reader.
    NoFileName,       // a null name
    UnknownFileType,  // the name ends in none of bmp, png, jpg
    CannotOpen,       // detail: the system's words
    CannotRead,       // detail: the system's words
    FileTooLarge,     // detail: the limit in bytes
    EmptyFile,
    NoScreen,         // an image needs an open screen
    BadImageSize,     // detail: width x height, one of them not positive
    ImageTooLarge,    // detail: width x height; too large or out of memory
    NoMemory,
    // BMP.
    BmpNotBmp,             // the first byte is not 'B'
    BmpShortHeader,        // fewer than 54 bytes
    BmpBadSignature,       // bytes 0-1 are not "BM"
    BmpBadInfoHeaderSize,  // detail: the size given
    BmpSixteenBit,         // detail: 15 or 16
    BmpBadSize,            // width or height not positive, or rows that do not fit
    BmpBadDataOffset,      // detail: the offset given
    BmpUnsupportedFormat,  // detail: depth and compression
    BmpBadMasks,           // bit-field masks cut short, zero or not contiguous
    BmpShortPalette,       // the file ends inside the palette
    BmpUnsupportedImage,   // the image to decode into is not 4 bytes per pixel
    BmpTruncated,          // the file ends inside the pixel data
    // PNG.
    PngTooSmall,              // a null buffer or 48 bytes or fewer
    PngBadSignature,
    PngChunkHeaderTruncated,  // fewer than 8 bytes left for a chunk's length and type
    PngChunkTruncated,        // detail: the chunk type
    PngBadCrc,                // detail: the chunk type
    PngTooFewChunks,
    PngLastNotIend,           // detail: the last chunk's type
    PngFirstNotIhdr,          // detail: the first chunk's type
    PngBadIhdrLength,         // detail: the length given
    PngBadHeaderField,        // detail: the field and its value
    PngSizeTooLarge,          // a size derived from the header does not fit
    PngNoImageData,           // no IDAT bytes at all
    PngInflateFailed,         // detail: zlib's words
    PngInflateSizeMismatch,   // detail: the sizes
    PngMissingPalette,
    PngPaletteTooLarge,       // detail: the entry count
    PngBadTransparency,       // detail: what is wrong with tRNS
    PngNotDecoded,            // conversion asked of a decoder that failed or was spent
    PngBadLayout,             // detail: the layout value
    PngLayoutTooSmall,        // ShortHeader cannot hold the width or height
    PngBadFilterType,         // detail: the filter type
    // JPEG.
    JpegLibraryError,          // detail: the library's message
    JpegUnsupportedComponents, // detail: the component count
};

// Room for the longest detail: libjpeg's messages are at most 200 bytes.
inline constexpr size_t LOAD_DETAIL_BYTES = 200;

struct LoadReason {
    LoadFailure failure = LoadFailure::None;
    // What completes the wording, zero-terminated and printable: a chunk
    // type, a header value, the library's own words. Empty when the wording
    // needs nothing.
    char detail[LOAD_DETAIL_BYTES] = {};
};

// Sets *why to `failure` with `detail` (cut to fit, bytes outside printable
// ASCII written as \xHH). A null why is ignored, so readers pass theirs on
// unexamined.
void setLoadReason(LoadReason* why, LoadFailure failure, const char* detail = "");

// The same with a printf-style detail, given as arguments or as a va_list.
void setLoadReasonf(LoadReason* why, LoadFailure failure, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void setLoadReasonv(LoadReason* why, LoadFailure failure, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// `count` bytes as a detail shows them: printable ASCII as it is, any other
// byte as \xHH ("IDAT", "ID\x00T").
std::string printableBytes(const uint8_t* bytes, size_t count);

// Why createImage (or its overwrite twin) gave null for width x height: no
// screen open, a size that is not positive, or one that is too large or
// cannot be had.
void setImageRefusal(LoadReason* why, int width, int height);

// One short line for people, e.g. "chunk IDAT fails its CRC" or
// "libjpeg: Not a JPEG file: starts with 0x89 0x50".
std::string describeLoadReason(const LoadReason& reason);
