/*
 * Fills a LoadReason when a reader stops and later words it as one line. The formatted setters and
 * setImageRefusal all end in setLoadReason, which stores the code and passes the detail through
 * copyPrintable, so a stored detail is bounded, printable and zero-terminated. describeLoadReason
 * goes the other way: the code indexes WORDINGS and the detail replaces the "%s" there. The table
 * must therefore follow the order of LoadFailure, which is checked at compile time.
 */
#include "image/load_reason.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "gfx/screen.h"

namespace {

// The failure is stored only so that the compile-time checks can compare it with the row's
// position; lookups go by index alone.
struct Wording {
    LoadFailure failure;
    const char* text;  // "%s" stands for the detail
};

// Indexed by LoadFailure: the static_assert below keeps it in step.
constexpr Wording WORDINGS[] = {
    {LoadFailure::None, "read whole"},
    {LoadFailure::NoFileName, "no file name"},
    {LoadFailure::UnknownFileType, "the name ends in none of bmp, png and jpg"},
    {LoadFailure::CannotOpen, "cannot open the file: %s"},
    {LoadFailure::CannotRead, "cannot read the file: %s"},
    {LoadFailure::FileTooLarge, "the file is larger than %s bytes"},
    {LoadFailure::EmptyFile, "the file is empty"},
    {LoadFailure::NoScreen, "no screen is open"},
    {LoadFailure::BadImageSize, "the picture's size %s is not positive"},
    {LoadFailure::ImageTooLarge, "no image of %s pixels can be had: too large, or out of memory"},
    {LoadFailure::NoMemory, "out of memory"},
    {LoadFailure::BmpNotBmp, "not a BMP file: the first byte is not 'B'"},
    {LoadFailure::BmpShortHeader, "shorter than the 54-byte BMP header"},
    {LoadFailure::BmpBadSignature, "not a BMP file: it does not start with \"BM\""},
    {LoadFailure::BmpBadInfoHeaderSize, "the info header is %s bytes long, not 40"},
    {LoadFailure::BmpSixteenBit, "%s bits per pixel are not read"},
    {LoadFailure::BmpBadSize, "the width or height is not positive, or a row does not fit in memory"},
    {LoadFailure::BmpBadDataOffset, "the data offset %s lies inside the header or leaves room for over 256 palette entries"},
    {LoadFailure::BmpUnsupportedFormat, "%s is not read"},
    {LoadFailure::BmpBadMasks, "the bit-field masks are cut short, zero, or not one run of bits"},
    {LoadFailure::BmpShortPalette, "the file ends inside the palette"},
    {LoadFailure::BmpUnsupportedImage, "the image to decode into is not 4 bytes per pixel"},
    {LoadFailure::BmpTruncated, "the file ends inside the pixel data"},
    {LoadFailure::PngTooSmall, "48 bytes or fewer: too short for a PNG file"},
    {LoadFailure::PngBadSignature, "not a PNG file: the signature differs"},
    {LoadFailure::PngChunkHeaderTruncated, "a chunk header runs past the end of the file"},
    {LoadFailure::PngChunkTruncated, "chunk %s runs past the end of the file"},
    {LoadFailure::PngBadCrc, "chunk %s fails its CRC"},
    {LoadFailure::PngTooFewChunks, "fewer than 3 chunks"},
    {LoadFailure::PngLastNotIend, "the last chunk is %s, not IEND"},
    {LoadFailure::PngFirstNotIhdr, "the first chunk is %s, not IHDR"},
    {LoadFailure::PngBadIhdrLength, "IHDR is %s bytes long, not 13"},
    {LoadFailure::PngBadHeaderField, "IHDR gives %s"},
    {LoadFailure::PngSizeTooLarge, "the sizes IHDR implies are too large"},
    {LoadFailure::PngNoImageData, "no IDAT data"},
    {LoadFailure::PngInflateFailed, "the IDAT data does not inflate: %s"},
    {LoadFailure::PngInflateSizeMismatch, "the IDAT data inflates to %s"},
    {LoadFailure::PngMissingPalette, "colour type 3 without a PLTE chunk"},
    {LoadFailure::PngPaletteTooLarge, "PLTE holds %s entries, over 256"},
    {LoadFailure::PngBadTransparency, "tRNS is %s"},
    {LoadFailure::PngNotDecoded, "nothing decoded to convert"},
    {LoadFailure::PngBadLayout, "pixel layout %s is not 1, 2 or 3"},
    {LoadFailure::PngLayoutTooSmall, "the short-header layout holds at most 8191 x 65535 pixels"},
    {LoadFailure::PngBadFilterType, "a row has filter type %s, not 0 to 4"},
    {LoadFailure::JpegLibraryError, "libjpeg: %s"},
    {LoadFailure::JpegUnsupportedComponents, "%s colour components are not read, only 1 or 3"},
};

// A row left out or misplaced stops the build. Without the NoFileName row, for example,
// UnknownFileType (value 2) would sit at index 1.
constexpr bool wordingsInOrder() {
    for (size_t i = 0; i < std::size(WORDINGS); ++i)
        if (static_cast<size_t>(WORDINGS[i].failure) != i) return false;
    return true;
}
static_assert(wordingsInOrder(), "WORDINGS is indexed by LoadFailure");
// The order check passes on a table that merely ends too early, so the last row is tied to the
// last enumerator. When an enumerator is added at the end, this line has to name it.
static_assert(WORDINGS[std::size(WORDINGS) - 1].failure == LoadFailure::JpegUnsupportedComponents,
              "every LoadFailure has its wording");

// One byte as it may be shown: printable ASCII as it is, any other byte as
// \xHH. Returns the characters written into piece (at most 4).
size_t printableByte(unsigned char byte, char (&piece)[5]) {
    // The backslash lies in this range and is not escaped, so shown text cannot be turned back
    // into bytes with certainty.
    if (byte >= 0x20 && byte <= 0x7E) {
        piece[0] = static_cast<char>(byte);
        piece[1] = '\0';
        return 1;
    }
    // Two digits are written for any byte, so the length is 4 and the terminator fills the fifth
    // place: 0x0A becomes \x0A.
    return static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\x%02X", byte));
}

// Copies text into the detail as printableByte shows it, cut at a whole
// character so that the result stays zero-terminated.
void copyPrintable(char (&detail)[LOAD_DETAIL_BYTES], const char* text) {
    size_t used = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        char piece[5];
        const size_t length = printableByte(static_cast<unsigned char>(*c), piece);
        // The >= keeps one byte for the terminator. With 196 characters used, a four-character
        // escape would reach 200 and is dropped whole, while a plain character still fits.
        if (used + length >= LOAD_DETAIL_BYTES) break;
        for (size_t i = 0; i < length; ++i) detail[used++] = piece[i];
    }
    detail[used] = '\0';
}

}  // namespace

// Goes by count, not by a terminator, so a zero byte inside a chunk type shows up as \x00 instead
// of ending the text.
std::string printableBytes(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char piece[5];
        // Both arguments are evaluated before append runs, so piece is already filled when its
        // characters are copied.
        text.append(piece, printableByte(bytes[i], piece));
    }
    return text;
}

void setLoadReason(LoadReason* why, LoadFailure failure, const char* detail) {
    if (why == nullptr) return;
    why->failure = failure;
    // The detail is rewritten even when there is none, so that text from an earlier failure does
    // not stay beside the new code.
    copyPrintable(why->detail, detail == nullptr ? "" : detail);
}

void setLoadReasonf(LoadReason* why, LoadFailure failure, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The list is only lent to setLoadReasonv, which leaves va_end to its caller.
    setLoadReasonv(why, failure, format, args);
    va_end(args);
}

void setLoadReasonv(LoadReason* why, LoadFailure failure, const char* format, va_list args) {
    if (why == nullptr) return;
    char text[LOAD_DETAIL_BYTES];
    // Formatting cuts the text at 199 characters. Escaping in setLoadReason can lengthen it again,
    // and copyPrintable then makes the final cut.
    std::vsnprintf(text, sizeof text, format, args);
    setLoadReason(why, failure, text);
}

// Works out the cause after the event, by testing conditions in turn. A closed screen wins over a
// bad size, and whatever is left counts as too large. The screen is examined now, so call this
// straight after the refusal, before the screen's state can change.
void setImageRefusal(LoadReason* why, int width, int height) {
    if (!screenIsOpen())
        setLoadReason(why, LoadFailure::NoScreen);
    else if (width <= 0 || height <= 0)
        setLoadReasonf(why, LoadFailure::BadImageSize, "%d x %d", width, height);
    else
        setLoadReasonf(why, LoadFailure::ImageTooLarge, "%d x %d", width, height);
}

std::string describeLoadReason(const LoadReason& reason) {
    const size_t index = static_cast<size_t>(reason.failure);
    // A code outside the table would index past its end, so it is worded by its number instead.
    if (index >= std::size(WORDINGS)) return "unknown reason " + std::to_string(index);
    const std::string text = WORDINGS[index].text;
    // The wording is searched as plain text and is not used as a format, so a percent sign in the
    // detail is harmless. For "chunk %s fails its CRC" the slot is 6 and the rest resumes at 8.
    const size_t slot = text.find("%s");
    if (slot == std::string::npos) return text;
    // The length is bounded by the array, in case a caller filled the detail without a terminator.
    const std::string detail(reason.detail, strnlen(reason.detail, LOAD_DETAIL_BYTES));
    return text.substr(0, slot) + detail + text.substr(slot + 2);
}
