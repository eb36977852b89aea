// The reading half of the PNG reader: the whole file into memory, the
// signature, the CRC-checked chunk walk (one pass over the file's bytes,
// nothing allocated per chunk), IHDR, PLTE and tRNS read and the IDAT
// payloads found for the pixel half. Also the entry points and the order of
// all steps.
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
    if (!walkChunks(decoder)) return false;
    if (!readHeader(decoder)) return false;
    if (!checkImageData(decoder)) return false;
    computeBytesPerPixel(decoder);
    if (decoder->colourType == 3 && !readPalette(decoder)) return false;
    if (!readTransparency(decoder)) return false;
    decoder->decoded = true;
    return true;
}

bool checkSignature(const uint8_t* bytes) {
    return std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

bool readChunk(PngDecoder* decoder, PngChunk* chunk) {
    ByteCursor cursor(decoder->fileData, decoder->fileSize);
    const uint8_t* type = nullptr;
    bool ok = cursor.seek(decoder->readPos) && cursor.readU32be(&chunk->length) && cursor.view(4, &type);
    if (!ok) return failPng(decoder, LoadFailure::PngChunkHeaderTruncated);
    std::memcpy(chunk->type, type, 4);
    // The data and the CRC after it must fit in what remains; the cursor
    // compares against the remaining bytes, so a huge length cannot wrap.
    size_t dataAndCrc = 0;
    ok = checkedAdd(chunk->length, 4, &dataAndCrc) && cursor.remaining() >= dataAndCrc &&
         cursor.view(chunk->length, &chunk->data) && cursor.readU32be(&chunk->crc);
    if (!ok) return failAtChunk(decoder, LoadFailure::PngChunkTruncated, chunk->type);
    uLong crc = crc32(0L, chunk->type, 4);
    crc = crc32(crc, chunk->data, chunk->length);
    decoder->readPos = static_cast<uint32_t>(cursor.position());
    if (static_cast<uint32_t>(crc) != chunk->crc) return failAtChunk(decoder, LoadFailure::PngBadCrc, chunk->type);
    return true;
}

bool walkChunks(PngDecoder* decoder) {
    while (decoder->readPos < decoder->fileSize) {
        const uint32_t offset = decoder->readPos;
        PngChunk chunk;
        if (!readChunk(decoder, &chunk)) return false;
        if (decoder->chunkCount == 0) decoder->firstChunk = chunk;
        ++decoder->chunkCount;
        decoder->lastChunk = chunk;
        if (sameType(chunk.type, "IDAT")) {
            if (decoder->firstIdat == 0) decoder->firstIdat = offset;
            decoder->idatEnd = decoder->readPos;
            // The chunks lie inside a file of less than 4 GiB, so this
            // cannot overflow, but the check costs nothing.
            size_t total = 0;
            if (!checkedAdd(decoder->idatBytes, chunk.length, &total) || total > UINT32_MAX)
                return failPng(decoder, LoadFailure::PngSizeTooLarge);
            decoder->idatBytes = static_cast<uint32_t>(total);
        } else if (!decoder->hasPlte && sameType(chunk.type, "PLTE")) {
            decoder->hasPlte = true;
            decoder->plte = chunk;
        } else if (!decoder->hasTrns && sameType(chunk.type, "tRNS")) {
            decoder->hasTrns = true;
            decoder->trns = chunk;
        }
    }
    if (decoder->chunkCount < 3) return failPng(decoder, LoadFailure::PngTooFewChunks);
    if (!sameType(decoder->lastChunk.type, "IEND"))
        return failAtChunk(decoder, LoadFailure::PngLastNotIend, decoder->lastChunk.type);
    return true;
}

bool nextIdatPayload(const PngDecoder* decoder, uint32_t* offset, const uint8_t** data, uint32_t* length) {
    ByteCursor cursor(decoder->fileData, decoder->idatEnd);
    while (cursor.seek(*offset) && !cursor.atEnd()) {
        uint32_t chunkLength = 0;
        const uint8_t* type = nullptr;
        const uint8_t* payload = nullptr;
        if (!cursor.readU32be(&chunkLength) || !cursor.view(4, &type) || !cursor.view(chunkLength, &payload) ||
            !cursor.skip(4))
            return false;
        *offset = static_cast<uint32_t>(cursor.position());
        if (sameType(type, "IDAT")) {
            *data = payload;
            *length = chunkLength;
            return true;
        }
    }
    return false;
}

bool readHeader(PngDecoder* decoder) {
    const PngChunk* ihdr = &decoder->firstChunk;
    if (!sameType(ihdr->type, "IHDR")) return failAtChunk(decoder, LoadFailure::PngFirstNotIhdr, ihdr->type);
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

bool checkImageData(PngDecoder* decoder) {
    if (decoder->idatBytes == 0) return failPng(decoder, LoadFailure::PngNoImageData);
    const std::optional<uint32_t> expected = expectedDataSize(decoder);
    if (!expected) return failPng(decoder, LoadFailure::PngSizeTooLarge);
    // A deflate stream turns each input byte into at most 1032 output bytes
    // (a 258-byte match coded in two bits), plus its zlib wrapper: a stream
    // this short cannot inflate to the expected size, so it is refused
    // before the room for it is worked out and before anything is allocated.
    const uint64_t mostPossible = uint64_t{decoder->idatBytes} * 1032 + 1032;
    if (*expected > mostPossible)
        return failPng(decoder, LoadFailure::PngInflateSizeMismatch, "at most %llu bytes, not the %u the header implies",
                       static_cast<unsigned long long>(mostPossible), *expected);
    if (!inflateCapacity(*expected)) return failPng(decoder, LoadFailure::PngSizeTooLarge);
    decoder->expectedBytes = *expected;
    return true;
}

bool readPalette(PngDecoder* decoder) {
    if (!decoder->hasPlte) return failPng(decoder, LoadFailure::PngMissingPalette);
    const PngChunk* plte = &decoder->plte;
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
    if (!decoder->hasTrns) return true;
    decoder->hasTransparency = true;
    const PngChunk* trns = &decoder->trns;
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
