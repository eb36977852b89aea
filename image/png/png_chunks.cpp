// The chunk half of the PNG reader: the signature, the CRC-checked chunk
// walk (one pass over the file's bytes, nothing allocated per chunk), IHDR,
// PLTE and tRNS read and the IDAT payloads found for the pixel half.
#include <zlib.h>

#include <cstring>

#include "gfx/checked_size.h"
#include "image/byte_cursor.h"
#include "image/png/png_decoder.h"

namespace {

// A chunk type is four raw bytes without a terminator, so it is made printable before it goes
// through "%s".
bool failAtChunk(PngDecoder* decoder, LoadFailure failure, const uint8_t* type) {
    return failPng(decoder, failure, "%s", printableBytes(type, 4).c_str());
}

bool sameType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// High byte first: 0x01 0x02 gives 258.
uint16_t readU16be(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

}  // namespace

// Reads the full signature without a length check; decodePng's minimum size makes sure that the
// bytes are there.
bool checkSignature(const uint8_t* bytes) {
    return std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

// Reads the chunk at readPos and moves readPos to the next one. chunk->data points into the file
// buffer, so it is valid only while the caller's buffer lives.
bool readChunk(PngDecoder* decoder, PngChunk* chunk) {
    ByteCursor cursor(decoder->fileData, decoder->fileSize);
    const uint8_t* type = nullptr;
    bool ok = cursor.seek(decoder->readPos) && cursor.readU32be(&chunk->length) && cursor.view(4, &type);
    if (!ok) return failPng(decoder, LoadFailure::PngChunkHeaderTruncated);
    std::memcpy(chunk->type, type, 4);
    // The data and the CRC after it must fit in what remains; the cursor
    // compares against the remaining bytes, so a huge length cannot wrap.
    size_t dataAndCrc = 0;
    // A 13-byte IHDR needs 17 bytes here, its data plus the 4 of the CRC.
    ok = checkedAdd(chunk->length, 4, &dataAndCrc) && cursor.remaining() >= dataAndCrc &&
         cursor.view(chunk->length, &chunk->data) && cursor.readU32be(&chunk->crc);
    if (!ok) return failAtChunk(decoder, LoadFailure::PngChunkTruncated, chunk->type);
    // The CRC covers the type and the data but not the length field; the second call carries on
    // from the first one's result.
    uLong crc = crc32(0L, chunk->type, 4);
    crc = crc32(crc, chunk->data, chunk->length);
    // An IHDR at offset 8 takes 4 + 4 + 13 + 4 = 25 bytes, so the next chunk starts at 33.
    decoder->readPos = static_cast<uint32_t>(cursor.position());
    if (static_cast<uint32_t>(crc) != chunk->crc) return failAtChunk(decoder, LoadFailure::PngBadCrc, chunk->type);
    return true;
}

// Walks to the end of the file and does not stop at IEND, so bytes after IEND must themselves
// parse as chunks, and the last of those must again be IEND. Each chunk read takes at least 12
// bytes, so the loop ends.
bool walkChunks(PngDecoder* decoder) {
    while (decoder->readPos < decoder->fileSize) {
        // Kept because readChunk moves readPos, and firstIdat needs the start of the chunk.
        const uint32_t offset = decoder->readPos;
        PngChunk chunk;
        if (!readChunk(decoder, &chunk)) return false;
        if (decoder->chunkCount == 0) decoder->firstChunk = chunk;
        ++decoder->chunkCount;
        decoder->lastChunk = chunk;
        if (sameType(chunk.type, "IDAT")) {
            // Zero can mean "none yet" because the signature occupies the start of the file, so no
            // chunk has offset 0.
            if (decoder->firstIdat == 0) decoder->firstIdat = offset;
            // Moves on with each IDAT. Other chunks may lie between firstIdat and idatEnd, and
            // nextIdatPayload steps over them.
            decoder->idatEnd = decoder->readPos;
            // The payloads lie inside the file, whose size fits 32 bits: their
            // sum cannot overflow.
            decoder->idatBytes += chunk.length;
        } else if (!decoder->hasPlte && sameType(chunk.type, "PLTE")) {
            // The flag makes the first PLTE count; a later one is only checked for its CRC. tRNS
            // is treated the same way.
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

// Hands out one IDAT payload per call. *offset must be the start of a chunk, firstIdat for the
// first call, and is moved past each chunk examined, so passing it back unchanged continues the
// walk. False means that there are no more.
bool nextIdatPayload(const PngDecoder* decoder, uint32_t* offset, const uint8_t** data, uint32_t* length) {
    // Ending the cursor at idatEnd stops the walk right after the last IDAT, without visiting the
    // chunks behind it.
    ByteCursor cursor(decoder->fileData, decoder->idatEnd);
    while (cursor.seek(*offset) && !cursor.atEnd()) {
        uint32_t chunkLength = 0;
        const uint8_t* type = nullptr;
        const uint8_t* payload = nullptr;
        // The CRC is skipped because walkChunks has already verified it.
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
    // Exactly the 13 bytes of the seven fields.
    ByteCursor cursor(ihdr->data, ihdr->length);
    // atEnd rejects a chunk that is too long just as the reads reject one that is too short: with
    // 14 bytes all seven fields are read, but one byte is left over.
    const bool ok = cursor.readU32be(&decoder->width) && cursor.readU32be(&decoder->height) &&
                    cursor.readU8(&decoder->bitDepth) && cursor.readU8(&decoder->colourType) &&
                    cursor.readU8(&decoder->compressionMethod) && cursor.readU8(&decoder->filterMethod) &&
                    cursor.readU8(&decoder->interlaceMethod) && cursor.atEnd();
    if (!ok) return failPng(decoder, LoadFailure::PngBadIhdrLength, "%u", ihdr->length);
    return validateHeader(decoder);
}

// Accepts only the pairs of colour type and depth that PNG defines. Palette images stop at 8 bits
// because an index has to stay within 256 entries.
bool validateHeader(PngDecoder* decoder) {
    const uint8_t depth = decoder->bitDepth;
    bool depthOk = false;
    switch (decoder->colourType) {
        case PNG_COLOUR_GREY: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
        case PNG_COLOUR_PALETTE: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
        case PNG_COLOUR_RGB:
        case PNG_COLOUR_GREY_ALPHA:
        case PNG_COLOUR_RGBA: depthOk = depth == 8 || depth == 16; break;
        default: depthOk = false; break;
    }
    const LoadFailure bad = LoadFailure::PngBadHeaderField;
    if (!depthOk) return failPng(decoder, bad, "colour type %u at bit depth %u", decoder->colourType, depth);
    if (decoder->width == 0) return failPng(decoder, bad, "a width of 0");
    if (decoder->height == 0) return failPng(decoder, bad, "a height of 0");
    if (decoder->compressionMethod != 0)
        return failPng(decoder, bad, "compression method %u", decoder->compressionMethod);
    if (decoder->filterMethod != 0) return failPng(decoder, bad, "filter method %u", decoder->filterMethod);
    // 0 is no interlacing and 1 is Adam7.
    if (decoder->interlaceMethod > 1)
        return failPng(decoder, bad, "interlace method %u", decoder->interlaceMethod);
    return true;
}

bool readPalette(PngDecoder* decoder) {
    if (!decoder->hasPlte) return failPng(decoder, LoadFailure::PngMissingPalette);
    const PngChunk* plte = &decoder->plte;
    decoder->paletteCount = plte->length / 3;
    // A length of 770 still gives 256 entries; 771 gives 257 and is refused. This bound also keeps
    // the copy below inside the palette.
    if (decoder->paletteCount > 256)
        return failPng(decoder, LoadFailure::PngPaletteTooLarge, "%u", decoder->paletteCount);
    // Whole entries only, so within the chunk's data; a last partial entry is
    // ignored.
    std::memcpy(decoder->palette, plte->data, size_t{decoder->paletteCount} * 3);
    return true;
}

// Needs the colour type from readHeader, since the same chunk holds one grey key, three colour
// keys or a list of alpha values depending on it. A file without tRNS passes with hasTransparency
// still false.
bool readTransparency(PngDecoder* decoder) {
    if (!decoder->hasTrns) return true;
    decoder->hasTransparency = true;
    const PngChunk* trns = &decoder->trns;
    // Returns failPng's false, so a case can record the reason and leave in one statement.
    const auto wrongLength = [&](unsigned required) {
        return failPng(decoder, LoadFailure::PngBadTransparency, "%u bytes long in colour type %u, not %u",
                       trns->length, decoder->colourType, required);
    };
    switch (decoder->colourType) {
        case PNG_COLOUR_GREY:
            if (trns->length != 2) return wrongLength(2);
            decoder->greyKey = readU16be(trns->data);
            return true;
        case PNG_COLOUR_RGB:
            if (trns->length != 6) return wrongLength(6);
            decoder->redKey = readU16be(trns->data);
            decoder->greenKey = readU16be(trns->data + 2);
            decoder->blueKey = readU16be(trns->data + 4);
            return true;
        case PNG_COLOUR_PALETTE:
            if (trns->length > 256)
                return failPng(decoder, LoadFailure::PngBadTransparency, "%u bytes long, over 256 palette entries",
                               trns->length);
            // tRNS may be shorter than the palette, and entries it does not cover are opaque: 3
            // bytes set entries 0 to 2 and leave the rest at 255.
            std::memset(decoder->paletteAlpha, 255, sizeof decoder->paletteAlpha);
            if (trns->length != 0) std::memcpy(decoder->paletteAlpha, trns->data, trns->length);
            return true;
        // validateHeader has let through only five colour types, so these are the two that carry
        // their own alpha samples.
        default:
            return failPng(decoder, LoadFailure::PngBadTransparency, "not allowed in colour type %u",
                           decoder->colourType);
    }
}
