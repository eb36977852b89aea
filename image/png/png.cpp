// The PNG reader's entry points (png.h) and the order of its steps: the
// file read whole, the chunk half (png_chunks.cpp) parses it, the pixel half
// (png_pixels.cpp) decodes the image data into the block.
#include "image/png/png.h"

#include <climits>
#include <vector>

#include "image/file_bytes.h"
#include "image/png/png_decoder.h"

void* loadPng(const char* fileName, PngLayout layout, LoadReason* why) {
    std::vector<uint8_t> file;
    if (!readFileBytes(fileName, MAX_IMAGE_FILE_BYTES, &file, why)) return nullptr;
    // Checked here so that an empty file gets its own reason; decodePng would report it as
    // PngTooSmall.
    if (file.empty()) {
        setLoadReason(why, LoadFailure::EmptyFile);
        return nullptr;
    }
    return decodePng(file.data(), file.size(), layout, why);
}

void* decodePng(const uint8_t* buffer, size_t size, PngLayout layout, LoadReason* why) {
    if (buffer == nullptr || size < PNG_MIN_FILE_BYTES) {
        setLoadReason(why, LoadFailure::PngTooSmall);
        return nullptr;
    }
    PngDecoder decoder;
    if (initDecoder(&decoder, buffer, size)) parsePng(&decoder);
    // Runs even when parsing failed; decoded is set only at the end of parsePng.
    void* block = convertToImage(&decoder, layout);
    // Copied on success as well, which replaces whatever the caller's reason held before.
    if (why != nullptr) *why = decoder.reason;
    return block;
}

bool initDecoder(PngDecoder* decoder, const uint8_t* buffer, size_t size) {
    *decoder = PngDecoder{};
    // The decoder keeps sizes and offsets in 32 bits, so a larger buffer is refused before the
    // cast below could cut its size.
    if (size > UINT32_MAX) return failPng(decoder, LoadFailure::PngSizeTooLarge);
    decoder->fileData = buffer;
    decoder->fileSize = static_cast<uint32_t>(size);
    return true;
}

// The order matters: walkChunks records where the chunks lie, readHeader takes the colour type
// from the first one, and the palette and transparency steps depend on that type.
bool parsePng(PngDecoder* decoder) {
    decoder->readPos = 0;
    if (!checkSignature(decoder->fileData)) return failPng(decoder, LoadFailure::PngBadSignature);
    decoder->readPos = sizeof PNG_SIGNATURE;
    if (!walkChunks(decoder)) return false;
    if (!readHeader(decoder)) return false;
    if (!checkImageData(decoder)) return false;
    computeBytesPerPixel(decoder);
    if (decoder->colourType == PNG_COLOUR_PALETTE && !readPalette(decoder)) return false;
    if (!readTransparency(decoder)) return false;
    decoder->decoded = true;
    return true;
}
