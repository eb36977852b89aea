// The reading half of the PNG reader: the whole file into memory, the
// signature, the CRC-checked chunk walk, and IHDR, PLTE, tRNS and IDAT read
// into the decoder. Also the entry points and the order of all steps.
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <string>

#include "gfx/checked_size.h"
#include "image/byte_cursor.h"
#include "image/file_bytes.h"
#include "image/png/png.h"
#include "image/png/png_decoder.h"

namespace {

// A chunk type as text, bytes outside printable ASCII as \xHH.
std::string chunkTypeText(const uint8_t* type) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char piece[5];
        const bool printable = type[i] >= 0x20 && type[i] <= 0x7E;
        std::snprintf(piece, sizeof piece, printable ? "%c" : "\\x%02X", type[i]);
        text += piece;
    }
    return text;
}

bool failAtChunk(PngDecoder* decoder, LoadFailure failure, const uint8_t* type) {
    return failPng(decoder, failure, "%s", chunkTypeText(type).c_str());
}

bool sameType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

uint16_t readU16be(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

}  // namespace

bool failPng(PngDecoder* decoder, LoadFailure failure) {
    if (decoder->reason.failure == LoadFailure::None) setLoadReason(&decoder->reason, failure);
    return false;
}

bool failPng(PngDecoder* decoder, LoadFailure failure, const char* format, ...) {
    if (decoder->reason.failure != LoadFailure::None) return false;
    char detail[LOAD_DETAIL_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    setLoadReason(&decoder->reason, failure, detail);
    return false;
}

uint8_t* readWholeFile(const char* path, size_t* size, LoadReason* why) {
    *size = 0;
    OpenFile file(path, why);
    if (file.get() == nullptr) return nullptr;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        setLoadReason(why, LoadFailure::CannotRead, "the size cannot be found");
        return nullptr;
    }
    const long end = std::ftell(file.get());
    if (end == 0) {
        setLoadReason(why, LoadFailure::EmptyFile);
        return nullptr;
    }
    // ftell fails with -1; a directory reports LONG_MAX. Neither is a picture;
    // a read says what it is, when the system knows.
    if (end < 0 || end == LONG_MAX) {
        errno = 0;
        (void)std::fgetc(file.get());
        setLoadReason(why, LoadFailure::CannotRead, errno != 0 ? std::strerror(errno) : "the size cannot be found");
        return nullptr;
    }
    if (static_cast<unsigned long>(end) > MAX_IMAGE_FILE_BYTES) {
        setLoadReasonf(why, LoadFailure::FileTooLarge, "%zu", MAX_IMAGE_FILE_BYTES);
        return nullptr;
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        setLoadReason(why, LoadFailure::CannotRead, "cannot go back to the start");
        return nullptr;
    }
    size_t length = static_cast<size_t>(end);
    auto* buffer = static_cast<uint8_t*>(std::calloc(length, 1));
    if (buffer == nullptr) {
        setLoadReason(why, LoadFailure::NoMemory);
        return nullptr;
    }
    if (std::fread(buffer, 1, length, file.get()) != length) {
        std::free(buffer);
        setLoadReason(why, LoadFailure::CannotRead, "the file is shorter than it said");
        return nullptr;
    }
    *size = length;
    return buffer;
}

void* loadPng(const char* fileName, PngLayout layout, LoadReason* why) {
    size_t size = 0;
    uint8_t* buffer = readWholeFile(fileName, &size, why);
    if (buffer == nullptr) return nullptr;
    void* block = decodePng(buffer, size, layout, why);
    std::free(buffer);
    return block;
}

void* decodePng(const uint8_t* buffer, size_t size, PngLayout layout, LoadReason* why) {
    if (buffer == nullptr || size < PNG_MIN_FILE_BYTES) {
        setLoadReason(why, LoadFailure::PngTooSmall);
        return nullptr;
    }
    PngDecoder decoder;
    if (initDecoder(&decoder, buffer, size)) parsePng(&decoder);
    void* block = convertToImage(&decoder, layout);
    if (why != nullptr) *why = decoder.reason;
    destroyDecoder(&decoder);
    return block;
}

bool initDecoder(PngDecoder* decoder, const uint8_t* buffer, size_t size) {
    *decoder = PngDecoder{};
    if (size > UINT32_MAX) return failPng(decoder, LoadFailure::PngSizeTooLarge);
    decoder->fileData = buffer;
    decoder->fileSize = static_cast<uint32_t>(size);
    return true;
}

bool parsePng(PngDecoder* decoder) {
    decoder->readPos = 0;
    if (!checkSignature(decoder->fileData)) return failPng(decoder, LoadFailure::PngBadSignature);
    decoder->readPos = sizeof PNG_SIGNATURE;
    if (!readAllChunks(decoder)) return false;
    if (!readHeader(decoder)) return false;
    if (!gatherImageData(decoder)) return false;
    if (!inflateImageData(decoder)) return false;
    computeBytesPerPixel(decoder);
    if (decoder->colourType == 3 && !readPalette(decoder)) return false;
    if (!readTransparency(decoder)) return false;
    decoder->decoded = true;
    return true;
}

bool checkSignature(const uint8_t* bytes) {
    return std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

PngChunk* readChunk(PngDecoder* decoder) {
    auto* chunk = static_cast<PngChunk*>(std::calloc(1, sizeof(PngChunk)));
    if (chunk == nullptr) {
        failPng(decoder, LoadFailure::NoMemory);
        return nullptr;
    }
    ByteCursor cursor(decoder->fileData, decoder->fileSize);
    const uint8_t* type = nullptr;
    bool ok = cursor.seek(decoder->readPos) && cursor.readU32be(&chunk->length) && cursor.view(4, &type);
    if (!ok) {
        std::free(chunk);
        failPng(decoder, LoadFailure::PngChunkHeaderTruncated);
        return nullptr;
    }
    std::memcpy(chunk->type, type, 4);
    // The data and the CRC after it must fit in what remains; the cursor
    // compares against the remaining bytes, so a huge length cannot wrap.
    size_t dataAndCrc = 0;
    ok = checkedAdd(chunk->length, 4, &dataAndCrc) && cursor.remaining() >= dataAndCrc &&
         cursor.view(chunk->length, &chunk->data) && cursor.readU32be(&chunk->crc);
    if (!ok) {
        failAtChunk(decoder, LoadFailure::PngChunkTruncated, chunk->type);
        std::free(chunk);
        return nullptr;
    }
    uLong crc = crc32(0L, chunk->type, 4);
    crc = crc32(crc, chunk->data, chunk->length);
    decoder->readPos = static_cast<uint32_t>(cursor.position());
    if (static_cast<uint32_t>(crc) != chunk->crc) {
        failAtChunk(decoder, LoadFailure::PngBadCrc, chunk->type);
        std::free(chunk);
        return nullptr;
    }
    return chunk;
}

bool readAllChunks(PngDecoder* decoder) {
    while (decoder->readPos < decoder->fileSize) {
        auto* grown = static_cast<PngChunk**>(
            std::realloc(decoder->chunks, (size_t{decoder->chunkCount} + 1) * sizeof(PngChunk*)));
        if (grown == nullptr) return failPng(decoder, LoadFailure::NoMemory);
        decoder->chunks = grown;
        PngChunk* chunk = readChunk(decoder);
        if (chunk == nullptr) return false;
        decoder->chunks[decoder->chunkCount++] = chunk;
    }
    if (decoder->chunkCount < 3) return failPng(decoder, LoadFailure::PngTooFewChunks);
    const uint8_t* lastType = decoder->chunks[decoder->chunkCount - 1]->type;
    if (!sameType(lastType, "IEND")) return failAtChunk(decoder, LoadFailure::PngLastNotIend, lastType);
    return true;
}

int findChunk(const PngDecoder* decoder, const char* type, int from) {
    for (uint32_t i = from < 0 ? 0 : static_cast<uint32_t>(from); i < decoder->chunkCount; ++i)
        if (sameType(decoder->chunks[i]->type, type)) return static_cast<int>(i);
    return -1;
}

bool readHeader(PngDecoder* decoder) {
    const PngChunk* ihdr = decoder->chunks[0];
    if (findChunk(decoder, "IHDR", 0) != 0) return failAtChunk(decoder, LoadFailure::PngFirstNotIhdr, ihdr->type);
    if (ihdr->length != 13) return failPng(decoder, LoadFailure::PngBadIhdrLength, "%u", ihdr->length);
    ByteCursor cursor(ihdr->data, ihdr->length);
    bool ok = cursor.readU32be(&decoder->width) && cursor.readU32be(&decoder->height) &&
              cursor.readU8(&decoder->bitDepth) && cursor.readU8(&decoder->colourType) &&
              cursor.readU8(&decoder->compressionMethod) && cursor.readU8(&decoder->filterMethod) &&
              cursor.readU8(&decoder->interlaceMethod);
    if (!ok) return failPng(decoder, LoadFailure::PngBadIhdrLength, "%u", ihdr->length);
    return validateHeader(decoder);
}

bool validateHeader(PngDecoder* decoder) {
    const uint8_t depth = decoder->bitDepth;
    bool depthOk = false;
    switch (decoder->colourType) {
        case 0: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
        case 3: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
        case 2:
        case 4:
        case 6: depthOk = depth == 8 || depth == 16; break;
        default: depthOk = false; break;
    }
    const LoadFailure bad = LoadFailure::PngBadHeaderField;
    if (!depthOk) return failPng(decoder, bad, "colour type %u at bit depth %u", decoder->colourType, depth);
    if (decoder->width == 0) return failPng(decoder, bad, "a width of 0");
    if (decoder->height == 0) return failPng(decoder, bad, "a height of 0");
    if (decoder->compressionMethod != 0)
        return failPng(decoder, bad, "compression method %u", decoder->compressionMethod);
    if (decoder->filterMethod != 0) return failPng(decoder, bad, "filter method %u", decoder->filterMethod);
    if (decoder->interlaceMethod > 1)
        return failPng(decoder, bad, "interlace method %u", decoder->interlaceMethod);
    return true;
}

bool gatherImageData(PngDecoder* decoder) {
    decoder->imageData = nullptr;
    decoder->imageDataSize = 0;
    size_t total = 0;
    for (int i = findChunk(decoder, "IDAT", 0); i >= 0; i = findChunk(decoder, "IDAT", i + 1)) {
        // The chunks lie inside a file of at most 4 GiB, so this cannot
        // overflow, but the check costs nothing.
        if (!checkedAdd(total, decoder->chunks[i]->length, &total))
            return failPng(decoder, LoadFailure::PngSizeTooLarge);
    }
    if (total == 0) return failPng(decoder, LoadFailure::PngNoImageData);
    if (total > UINT32_MAX) return failPng(decoder, LoadFailure::PngSizeTooLarge);
    decoder->imageData = static_cast<uint8_t*>(std::calloc(total, 1));
    if (decoder->imageData == nullptr) return failPng(decoder, LoadFailure::NoMemory);
    decoder->imageDataSize = static_cast<uint32_t>(total);
    uint8_t* out = decoder->imageData;
    for (int i = findChunk(decoder, "IDAT", 0); i >= 0; i = findChunk(decoder, "IDAT", i + 1)) {
        const PngChunk* idat = decoder->chunks[i];
        if (idat->length != 0) std::memcpy(out, idat->data, idat->length);
        out += idat->length;
    }
    return true;
}

bool readPalette(PngDecoder* decoder) {
    int index = findChunk(decoder, "PLTE", 0);
    if (index < 0) return failPng(decoder, LoadFailure::PngMissingPalette);
    const PngChunk* plte = decoder->chunks[index];
    decoder->paletteCount = plte->length / 3;
    if (decoder->paletteCount > 256)
        return failPng(decoder, LoadFailure::PngPaletteTooLarge, "%u", decoder->paletteCount);
    ByteCursor cursor(plte->data, plte->length);
    for (uint32_t i = 0; i < decoder->paletteCount; ++i)
        if (!cursor.readBytes(decoder->palette[i], 3))
            return failPng(decoder, LoadFailure::PngPaletteTooLarge, "%u", decoder->paletteCount);
    return true;
}

bool readTransparency(PngDecoder* decoder) {
    int index = findChunk(decoder, "tRNS", 0);
    if (index < 0) return true;
    decoder->hasTransparency = true;
    const PngChunk* trns = decoder->chunks[index];
    const auto wrongLength = [&](unsigned required) {
        return failPng(decoder, LoadFailure::PngBadTransparency, "%u bytes long in colour type %u, not %u",
                       trns->length, decoder->colourType, required);
    };
    switch (decoder->colourType) {
        case 0:
            if (trns->length != 2) return wrongLength(2);
            decoder->greyKey = readU16be(trns->data);
            return true;
        case 2:
            if (trns->length != 6) return wrongLength(6);
            decoder->redKey = readU16be(trns->data);
            decoder->greenKey = readU16be(trns->data + 2);
            decoder->blueKey = readU16be(trns->data + 4);
            return true;
        case 3:
            if (trns->length > 256)
                return failPng(decoder, LoadFailure::PngBadTransparency, "%u bytes long, over 256 palette entries",
                               trns->length);
            std::memset(decoder->paletteAlpha, 255, sizeof decoder->paletteAlpha);
            if (trns->length != 0) std::memcpy(decoder->paletteAlpha, trns->data, trns->length);
            return true;
        default:
            return failPng(decoder, LoadFailure::PngBadTransparency, "not allowed in colour type %u",
                           decoder->colourType);
    }
}

void destroyDecoder(PngDecoder* decoder) {
    if (decoder->chunks != nullptr) {
        for (uint32_t i = 0; i < decoder->chunkCount; ++i) std::free(decoder->chunks[i]);
        std::free(decoder->chunks);
        decoder->chunks = nullptr;
        decoder->chunkCount = 0;
    }
    std::free(decoder->imageData);
    decoder->imageData = nullptr;
    decoder->imageDataSize = 0;
}
