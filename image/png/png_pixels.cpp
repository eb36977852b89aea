// The pixel half of the PNG reader: the sizes the header implies, and the
// decode itself: inflating the IDAT data a batch of rows at a time
// (png_inflate.h), undoing each row's filter (unfilterRow) and writing every
// pixel as 0xAARRGGBB into the layout's block (png_layouts.h) while the row
// is in cache.
//
// Speed comes from letting the compiler see the work: convertToImage picks
// the sample format and the store once per image and runs a loop
// instantiated for that pair, so each pixel's conversion and store inline;
// whole rows of 8-bit RGB and RGBA go into an Image in one run. emitPixel
// with a store pointer and the pixel-by-pixel stores are the plain reference
// the fast paths are tested against.
#include <algorithm>
#include <cstdint>

#include "gfx/checked_size.h"
#include "image/png/png.h"
#include "image/png/png_decoder.h"
#include "image/png/png_inflate.h"
#include "image/png/png_layouts.h"

namespace {

// Adam7 geometry by pass number 1..7; entry 0 is the whole image, the single
// pass of a non-interlaced one.
struct PassGeometry {
    uint32_t startRow, startColumn, rowStep, columnStep;
};
constexpr PassGeometry PASSES[8] = {
    {0, 0, 1, 1}, {0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4},
    {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1},
};

const PassGeometry& passGeometry(const PngDecoder* decoder, int pass) {
    return decoder->interlaceMethod == 1 ? PASSES[pass] : PASSES[0];
}

// Rows in a pass: 0 when the pass starts beyond the image's width or height.
uint32_t passRows(const PngDecoder* decoder, int pass) {
    const PassGeometry& g = passGeometry(decoder, pass);
    if (decoder->width <= g.startColumn || decoder->height <= g.startRow) return 0;
    return static_cast<uint32_t>((uint64_t{decoder->height} - g.startRow + g.rowStep - 1) / g.rowStep);
}

// How the samples of a unit become a colour. Packed kinds hold 1 to 8
// samples of 1..8 bits per byte; the others one pixel per unit.
enum class PixelKind { Grey, Indexed, Grey16, GreyAlpha8, GreyAlpha16, Rgb8, Rgb16, Rgba8, Rgba16 };

PixelKind pixelKind(const PngDecoder* decoder) {
    const bool wide = decoder->bitDepth == 16;
    switch (decoder->colourType) {
        case PNG_COLOUR_GREY: return wide ? PixelKind::Grey16 : PixelKind::Grey;
        case PNG_COLOUR_RGB: return wide ? PixelKind::Rgb16 : PixelKind::Rgb8;
        case PNG_COLOUR_PALETTE: return PixelKind::Indexed;
        case PNG_COLOUR_GREY_ALPHA: return wide ? PixelKind::GreyAlpha16 : PixelKind::GreyAlpha8;
        default: return wide ? PixelKind::Rgba16 : PixelKind::Rgba8;
    }
}

// The one colour conversion for every layout. Inlined into a loop for one
// kind (a constant there) and one Depth, the format tests fold away; a Depth
// of 0 reads it from the decoder.
template <unsigned Depth, typename Store>
[[gnu::always_inline]] inline void emitUnit(PixelKind kind, const PngDecoder* decoder, uint8_t* block,
                                            const uint8_t* last, Store store, uint32_t* x, uint32_t y,
                                            uint32_t xStep) {
    const uint32_t width = decoder->width;
    const uint32_t height = decoder->height;
    const bool keyed = decoder->hasTransparency;
    switch (kind) {
        case PixelKind::Grey:
        case PixelKind::Indexed: {
            const unsigned depth = Depth != 0 ? Depth : decoder->bitDepth;
            const unsigned samples = 8 / depth;
            const unsigned maxValue = (1u << depth) - 1;
            const unsigned byte = *last;
            for (unsigned i = 0; i < samples; ++i) {
                if (*x < width) {
                    const unsigned s = (byte >> ((samples - 1 - i) * depth)) & maxValue;
                    uint32_t colour;
                    if (kind == PixelKind::Grey) {
                        const uint32_t v = s * (255 / maxValue);
                        const uint32_t alpha = keyed && s == decoder->greyKey ? 0 : 255;
                        colour = argb(alpha, v, v, v);
                    } else {
                        const uint8_t* rgb = decoder->palette[s];
                        const uint32_t alpha = keyed ? decoder->paletteAlpha[s] : 255;
                        colour = argb(alpha, rgb[0], rgb[1], rgb[2]);
                    }
                    store(block, *x, y, colour, width, height);
                }
                *x += xStep;
            }
            return;
        }
        case PixelKind::Grey16: {
            const uint32_t sample = uint32_t{last[-1]} << 8 | last[0];
            const uint32_t alpha = keyed && sample == decoder->greyKey ? 0 : 255;
            store(block, *x, y, argb(alpha, last[-1], last[-1], last[-1]), width, height);
            break;
        }
        case PixelKind::GreyAlpha8:
            store(block, *x, y, argb(last[0], last[-1], last[-1], last[-1]), width, height);
            break;
        case PixelKind::GreyAlpha16:
            store(block, *x, y, argb(last[-1], last[-3], last[-3], last[-3]), width, height);
            break;
        case PixelKind::Rgb8: {
            const bool clear = keyed && last[-2] == decoder->redKey && last[-1] == decoder->greenKey &&
                               last[0] == decoder->blueKey;
            store(block, *x, y, argb(clear ? 0 : 255, last[-2], last[-1], last[0]), width, height);
            break;
        }
        case PixelKind::Rgb16: {
            const uint32_t r = uint32_t{last[-5]} << 8 | last[-4];
            const uint32_t g = uint32_t{last[-3]} << 8 | last[-2];
            const uint32_t b = uint32_t{last[-1]} << 8 | last[0];
            const bool clear =
                keyed && r == decoder->redKey && g == decoder->greenKey && b == decoder->blueKey;
            store(block, *x, y, argb(clear ? 0 : 255, last[-5], last[-3], last[-1]), width, height);
            break;
        }
        case PixelKind::Rgba8:
            store(block, *x, y, argb(last[0], last[-3], last[-2], last[-1]), width, height);
            break;
        case PixelKind::Rgba16:
            store(block, *x, y, argb(last[-1], last[-7], last[-5], last[-3]), width, height);
            break;
    }
    *x += xStep;
}

// A store known at compile time, so the call inlines.
template <PixelStore Fn>
struct StaticStore {
    void operator()(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour, uint32_t width,
                    uint32_t height) const {
        Fn(block, x, y, colour, width, height);
    }
};

// Gathers colours into a table instead of a block: entry x gets colour x.
struct TableStore {
    uint32_t* table;
    void operator()(uint8_t*, uint32_t x, uint32_t, uint32_t colour, uint32_t, uint32_t) const {
        table[x] = colour;
    }
};

// Kinds whose unit is one byte holding one sample: the colour of each of the
// 256 byte values is worked out once per image by the same conversion.
constexpr bool usesColourTable(PixelKind kind, unsigned depth) {
    return (kind == PixelKind::Grey || kind == PixelKind::Indexed) && depth == 8;
}

// What stopped the pixel pass: nothing, a row whose filter type is none of 0
// to 4, or the stream giving out early.
struct PassOutcome {
    enum { Done, BadFilter, StreamStopped } what = Done;
    uint8_t filterType = 0;
};

// Every row of every pass: inflate a batch, then unfilter and emit each row
// while it is in cache.
template <PixelKind Kind, unsigned Depth, PixelStore Fn>
PassOutcome decodePasses(const PngDecoder* decoder, IdatStream& stream, RowWindow& window, uint8_t* block) {
    const uint32_t bpp = decoder->bytesPerPixel;
    uint32_t colours[256];
    if constexpr (usesColourTable(Kind, Depth)) {
        PngDecoder wide = *decoder;  // so that every sample value is "inside the row"
        wide.width = 256;
        for (uint32_t value = 0; value < 256; ++value) {
            const uint8_t unit = static_cast<uint8_t>(value);
            uint32_t x = value;
            emitUnit<Depth>(Kind, &wide, nullptr, &unit, TableStore{colours}, &x, 0, 1);
        }
    }
    const int passes = decoder->interlaceMethod == 1 ? 7 : 1;
    for (int pass = 1; pass <= passes; ++pass) {
        const uint32_t rb = rowBytes(decoder, pass).value_or(0);
        const uint32_t rows = passRows(decoder, pass);
        if (rb == 0 || rows == 0) continue;
        const PassGeometry& g = passGeometry(decoder, pass);
        const uint32_t count = rb - 1;
        uint32_t y = g.startRow;
        for (uint32_t m = 0; m < rows;) {
            const uint32_t batch = std::min(rows - m, window.rowsPerBatch());
            uint8_t* filtered = window.fill(stream, rb, batch, m > 0);
            if (filtered == nullptr) return {PassOutcome::StreamStopped};
            for (uint32_t i = 0; i < batch; ++i, ++m, y += g.rowStep, filtered += rb) {
                const uint8_t filterType = filtered[0];
                uint8_t* row = filtered + 1;
                if (!unfilterRow(row, filterType, count, m > 0, bpp)) return {PassOutcome::BadFilter, filterType};
                uint32_t x = g.startColumn;
                if constexpr (storesWholeRuns(Fn) && (Kind == PixelKind::Rgba8 || Kind == PixelKind::Rgb8)) {
                    if (g.columnStep == 1 && !(Kind == PixelKind::Rgb8 && decoder->hasTransparency)) {
                        storeRowRun(block, row, bpp, x, y, decoder->width);
                        continue;
                    }
                }
                if constexpr (usesColourTable(Kind, Depth)) {
                    for (uint32_t k = 0; k < count; ++k, x += g.columnStep)
                        Fn(block, x, y, colours[row[k]], decoder->width, decoder->height);
                } else {
                    for (uint32_t k = bpp - 1; k < count; k += bpp)
                        emitUnit<Depth>(Kind, decoder, block, row + k, StaticStore<Fn>{}, &x, y, g.columnStep);
                }
            }
        }
    }
    return {};
}

template <PixelStore Fn>
PassOutcome decodeWithStore(const PngDecoder* decoder, IdatStream& stream, RowWindow& window, uint8_t* block) {
    const bool depth8 = decoder->bitDepth == 8;
    switch (pixelKind(decoder)) {
        case PixelKind::Grey:
            return depth8 ? decodePasses<PixelKind::Grey, 8, Fn>(decoder, stream, window, block)
                          : decodePasses<PixelKind::Grey, 0, Fn>(decoder, stream, window, block);
        case PixelKind::Indexed:
            return depth8 ? decodePasses<PixelKind::Indexed, 8, Fn>(decoder, stream, window, block)
                          : decodePasses<PixelKind::Indexed, 0, Fn>(decoder, stream, window, block);
        case PixelKind::Grey16: return decodePasses<PixelKind::Grey16, 0, Fn>(decoder, stream, window, block);
        case PixelKind::GreyAlpha8: return decodePasses<PixelKind::GreyAlpha8, 0, Fn>(decoder, stream, window, block);
        case PixelKind::GreyAlpha16: return decodePasses<PixelKind::GreyAlpha16, 0, Fn>(decoder, stream, window, block);
        case PixelKind::Rgb8: return decodePasses<PixelKind::Rgb8, 0, Fn>(decoder, stream, window, block);
        case PixelKind::Rgb16: return decodePasses<PixelKind::Rgb16, 0, Fn>(decoder, stream, window, block);
        case PixelKind::Rgba8: return decodePasses<PixelKind::Rgba8, 0, Fn>(decoder, stream, window, block);
        case PixelKind::Rgba16: break;
    }
    return decodePasses<PixelKind::Rgba16, 0, Fn>(decoder, stream, window, block);
}

// The largest filtered row of any pass: the whole row, or for Adam7 the
// widest pass's.
uint32_t maxRowBytes(const PngDecoder* decoder) {
    uint32_t most = 0;
    const int passes = decoder->interlaceMethod == 1 ? 7 : 1;
    for (int pass = 1; pass <= passes; ++pass) most = std::max(most, rowBytes(decoder, pass).value_or(0));
    return most;
}

}  // namespace

uint32_t channelCount(uint8_t colourType) {
    switch (colourType) {
        case PNG_COLOUR_GREY: return 1;
        case PNG_COLOUR_RGB: return 3;
        case PNG_COLOUR_PALETTE: return 1;
        case PNG_COLOUR_GREY_ALPHA: return 2;
        case PNG_COLOUR_RGBA: return 4;
        default: return 0;
    }
}

void computeBytesPerPixel(PngDecoder* decoder) {
    const uint32_t sampleBytes = decoder->bitDepth >= 8 ? decoder->bitDepth / 8u : 1u;
    decoder->bytesPerPixel = sampleBytes * channelCount(decoder->colourType);
}

std::optional<uint32_t> rowBytes(const PngDecoder* decoder, int pass) {
    const PassGeometry& g = passGeometry(decoder, pass);
    if (decoder->width <= g.startColumn) return 0;
    const size_t columns = (size_t{decoder->width} - g.startColumn + g.columnStep - 1) / g.columnStep;
    size_t bits = 0, bytes = 0;
    if (!checkedMul(columns, decoder->bitDepth, &bits)) return std::nullopt;
    if (!checkedMul(bits / 8 + (bits % 8 != 0), channelCount(decoder->colourType), &bytes)) return std::nullopt;
    if (!checkedAdd(bytes, 1, &bytes) || bytes > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(bytes);
}

std::optional<uint32_t> expectedDataSize(const PngDecoder* decoder) {
    const int passes = decoder->interlaceMethod == 1 ? 7 : 1;
    size_t total = 0;
    for (int pass = 1; pass <= passes; ++pass) {
        const std::optional<uint32_t> rb = rowBytes(decoder, pass);
        size_t passBytes = 0;
        if (!rb || !checkedMul(*rb, passRows(decoder, pass), &passBytes) ||
            !checkedAdd(total, passBytes, &total))
            return std::nullopt;
    }
    if (total > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(total);
}

std::optional<uint32_t> inflateCapacity(uint32_t expected) {
    // expected * 1.2 + 12, rounded to nearest: 6x/5 never ends in exactly
    // one half, so (6x + 2) / 5 is that rounding. In 64 bits, so that the
    // answer is the same whatever the word size.
    const uint64_t capacity = (uint64_t{expected} * 6 + 2) / 5 + 12;
    if (capacity > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(capacity);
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

void* convertToImage(PngDecoder* decoder, PngLayout layout) {
    if (!decoder->decoded) {
        failPng(decoder, LoadFailure::PngNotDecoded);
        return nullptr;
    }
    decoder->decoded = false;  // the stream is read once
    uint8_t* block = allocateBlock(decoder, layout);
    if (block == nullptr) return nullptr;
    RowWindow window;
    IdatStream stream(decoder);
    if (!window.reserve(maxRowBytes(decoder))) {
        std::free(block);
        failPng(decoder, LoadFailure::NoMemory);
        return nullptr;
    }
    PassOutcome outcome;
    switch (layout) {
        case PngLayout::ShortHeader: outcome = decodeWithStore<storePixelShortHeader>(decoder, stream, window, block); break;
        case PngLayout::FullHeader: outcome = decodeWithStore<storePixelFullHeader>(decoder, stream, window, block); break;
        case PngLayout::BareBottomUp: outcome = decodeWithStore<storePixelBareBottomUp>(decoder, stream, window, block); break;
    }
    // The whole stream is judged first, even after a bad row filter, so
    // that a stream fault is the reason whatever the rows hold.
    const uint32_t expected = decoder->expectedBytes;
    const StreamEnd end = stream.finish(expected, inflateCapacity(expected).value_or(0));
    bool ok = false;
    if (end == StreamEnd::Failed)
        failPng(decoder, LoadFailure::PngInflateFailed, "%s", stream.failure().c_str());
    else if (end == StreamEnd::WrongSize)
        failPng(decoder, LoadFailure::PngInflateSizeMismatch, "%llu bytes, not the %u the header implies",
                static_cast<unsigned long long>(stream.produced()), expected);
    else if (outcome.what == PassOutcome::BadFilter)
        failPng(decoder, LoadFailure::PngBadFilterType, "%u", unsigned{outcome.filterType});
    else  // Done: a stream that stopped early was judged Failed or WrongSize above
        ok = true;
    if (!ok) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void emitPixel(const PngDecoder* decoder, uint8_t* block, const uint8_t* lastByte, PixelStore store,
               uint32_t* x, uint32_t y, uint32_t xStep) {
    emitUnit<0>(pixelKind(decoder), decoder, block, lastByte, store, x, y, xStep);
}
