// The pixel half of the PNG reader: inflating the IDAT payloads straight from
// the file buffer, undoing the row filters, walking the Adam7 passes and
// writing every pixel as 0xAARRGGBB through the layout's store.
//
// Memory: the inflated data never exists whole. zlib's streaming inflate
// fills a small window a batch of rows at a time (the row above the batch
// kept in front of it), and each row is unfiltered in place there and
// emitted while it is in cache, so a decode holds the file, the pixel block
// and a constant beside them.
//
// Speed comes from letting the compiler see the work: convertToImage picks
// the sample format and the store once per image and runs a loop
// instantiated for that pair, so each pixel's conversion and store inline;
// each row's filter is chosen once (unfilterRow) instead of per byte, with
// 3- and 4-byte pixels a pixel per step in SSE2 registers; whole rows of
// 8-bit RGB and RGBA go into an Image in one run. The per-byte routines
// (unfilterByte, emitPixel with a store pointer) and the pixel-by-pixel
// stores are the plain reference the fast paths are tested against.
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gfx/checked_size.h"
#include "gfx/image.h"
#include "gfx/screen.h"
#include "image/png/png.h"
#include "image/png/png_decoder.h"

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

// The whole 32-bit word, little-endian, at `out`.
inline void storeWord(uint8_t* out, uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    std::memcpy(out, &value, 4);
}

inline uint32_t argb(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue) {
    return alpha << 24 | red << 16 | green << 8 | blue;
}

// How the samples of a unit become a colour. Packed kinds hold 1 to 8
// samples of 1..8 bits per byte; the others one pixel per unit.
enum class PixelKind { Any, Grey, Indexed, Grey16, GreyAlpha8, GreyAlpha16, Rgb8, Rgb16, Rgba8, Rgba16 };

PixelKind pixelKind(const PngDecoder* decoder) {
    const bool wide = decoder->bitDepth == 16;
    switch (decoder->colourType) {
        case 0: return wide ? PixelKind::Grey16 : PixelKind::Grey;
        case 2: return wide ? PixelKind::Rgb16 : PixelKind::Rgb8;
        case 3: return PixelKind::Indexed;
        case 4: return wide ? PixelKind::GreyAlpha16 : PixelKind::GreyAlpha8;
        default: return wide ? PixelKind::Rgba16 : PixelKind::Rgba8;
    }
}

// The one colour conversion for every layout. Kind and Depth fixed at
// compile time fold the format tests away; Any and 0 read them from the
// decoder.
template <PixelKind Kind, unsigned Depth, typename Store>
inline void emitUnit(const PngDecoder* decoder, uint8_t* block, const uint8_t* last, Store store,
                     uint32_t* x, uint32_t y, uint32_t xStep) {
    const PixelKind kind = Kind == PixelKind::Any ? pixelKind(decoder) : Kind;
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
        case PixelKind::Any:
            return;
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

// Paeth without branches: p - a = b - c, p - b = a - c, p - c = a + b - 2c.
inline unsigned paeth(unsigned a, unsigned b, unsigned c) {
    const int pa = std::abs(static_cast<int>(b) - static_cast<int>(c));
    const int pb = std::abs(static_cast<int>(a) - static_cast<int>(c));
    const int pc = std::abs(static_cast<int>(a + b) - 2 * static_cast<int>(c));
    const unsigned bc = pb <= pc ? b : c;
    return ((pa <= pb) & (pa <= pc)) ? a : bc;
}

// One filtered row, the filter chosen once. Bytes are still restored one at
// a time, front to back, but with Bpp fixed at compile time the left and
// up-left neighbours of each byte lane are carried in registers instead of
// being read back from the bytes just written, so the lanes of one pixel run
// side by side. Before the first pixel both are 0, as the filters require.
template <uint32_t Bpp, typename Predict>
inline void unfilterLanes(uint8_t* row, const uint8_t* up, uint32_t count, Predict predict) {
    uint8_t left[Bpp] = {};
    uint8_t upLeft[Bpp] = {};
    uint8_t* byte = row;
    const uint8_t* above = up;
    uint8_t* const wholeEnd = row + (count - count % Bpp);
    for (; byte != wholeEnd; byte += Bpp, above += Bpp) {
        // Unrolled, so that left[] and upLeft[] are indexed by constants
        // only and stay in registers.
#pragma GCC unroll 8
        for (uint32_t lane = 0; lane < Bpp; ++lane) {
            const uint8_t b = above[lane];
            const uint8_t value = static_cast<uint8_t>(byte[lane] + predict(left[lane], b, upLeft[lane]));
            byte[lane] = value;
            left[lane] = value;
            upLeft[lane] = b;
        }
    }
    // A partial last pixel, for callers whose count is not whole pixels.
#pragma GCC unroll 8
    for (uint32_t lane = 0; lane < Bpp; ++lane)
        if (lane < count % Bpp)
            byte[lane] = static_cast<uint8_t>(byte[lane] + predict(left[lane], above[lane], upLeft[lane]));
}

#if defined(__SSE2__)
// Sub, Average and Paeth for 3- and 4-byte pixels, one pixel per step with
// its bytes in the lanes of one register: the same byte arithmetic as the
// lanes above (each byte modulo 256, Average rounding down, Paeth's ties
// broken a, then b), only side by side. Rows of whole pixels only.
template <uint32_t Bpp>
inline __m128i loadPixel(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <uint32_t Bpp>
inline void storePixel(uint8_t* p, __m128i v) {
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bytes, Bpp);
}

template <uint32_t Bpp>
void unfilterSubWide(uint8_t* row, uint32_t count) {
    __m128i a = _mm_setzero_si128();
    for (uint32_t i = 0; i < count; i += Bpp) {
        a = _mm_add_epi8(loadPixel<Bpp>(row + i), a);
        storePixel<Bpp>(row + i, a);
    }
}

template <uint32_t Bpp>
void unfilterAverageWide(uint8_t* row, const uint8_t* up, uint32_t count) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (uint32_t i = 0; i < count; i += Bpp) {
        const __m128i b = loadPixel<Bpp>(up + i);
        // avg_epu8 rounds up; take back the 1 where a + b is odd.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(loadPixel<Bpp>(row + i), mean);
        storePixel<Bpp>(row + i, a);
    }
}

inline __m128i absolute16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

template <uint32_t Bpp>
void unfilterPaethWide(uint8_t* row, const uint8_t* up, uint32_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;  // 16-bit lanes
    for (uint32_t i = 0; i < count; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(up + i), zero);
        // p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c)
        const __m128i toA = _mm_sub_epi16(b, c), toB = _mm_sub_epi16(a, c);
        const __m128i pa = absolute16(toA), pb = absolute16(toB), pc = absolute16(_mm_add_epi16(toA, toB));
        // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i useC = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(useC, b), _mm_and_si128(useC, c));
        const __m128i predictor = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
        const __m128i value = _mm_add_epi8(loadPixel<Bpp>(row + i), _mm_packus_epi16(predictor, zero));
        storePixel<Bpp>(row + i, value);
        a = _mm_unpacklo_epi8(value, zero);
        c = b;
    }
}
#endif

template <uint32_t Bpp>
bool unfilterRowFor(uint8_t* row, uint8_t filterType, uint32_t count, bool hasUp) {
    // The previous row of the pass, when there is one.
    const uint8_t* up = hasUp ? row - (size_t{count} + 1) : row;
    auto left = [](unsigned a, unsigned, unsigned) { return a; };
#if defined(__SSE2__)
    if constexpr (Bpp == 3 || Bpp == 4) {
        if (count % Bpp == 0) {
            switch (filterType) {
                case 1: unfilterSubWide<Bpp>(row, count); return true;
                case 3:
                    if (!hasUp) break;
                    unfilterAverageWide<Bpp>(row, up, count);
                    return true;
                case 4:
                    if (!hasUp) break;
                    unfilterPaethWide<Bpp>(row, up, count);
                    return true;
                default: break;
            }
        }
    }
#endif
    switch (filterType) {
        case 0:
            return true;
        case 1:
            unfilterLanes<Bpp>(row, row, count, left);  // `up` unused by the predictor
            return true;
        case 2:
            if (hasUp)
                for (uint32_t i = 0; i < count; ++i) row[i] = static_cast<uint8_t>(row[i] + up[i]);
            return true;
        case 3:
            if (hasUp)
                unfilterLanes<Bpp>(row, up, count, [](unsigned a, unsigned b, unsigned) { return (a + b) >> 1; });
            else
                unfilterLanes<Bpp>(row, row, count, [](unsigned a, unsigned, unsigned) { return a >> 1; });
            return true;
        case 4:
            if (hasUp)
                unfilterLanes<Bpp>(row, up, count, [](unsigned a, unsigned b, unsigned c) { return paeth(a, b, c); });
            else
                unfilterLanes<Bpp>(row, row, count, left);  // with no row above Paeth predicts the left byte
            return true;
        default:
            return false;
    }
}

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

// ---- The IDAT stream ----

// How an inflated stream ended, in the terms of the acceptance rules.
enum class StreamEnd { Exact, WrongSize, Failed };

// zlib's streaming inflate fed the IDAT payloads in file order, straight
// from the file buffer. read() hands out the filtered image data in pieces;
// finish() then drains the rest of the stream and says whether it ended
// after exactly the expected bytes. The acceptance rules are those of one
// inflate of the joined payloads into a buffer of inflateCapacity bytes:
// the stream must end (its Adler-32 checked) within that room, after
// exactly the expected size; input after its end is ignored.
class IdatStream {
public:
    explicit IdatStream(const PngDecoder* decoder) : decoder_(decoder), nextChunk_(decoder->firstIdat) {
        stream_ = z_stream{};
        ready_ = inflateInit(&stream_) == Z_OK;
        if (!ready_) status_ = Z_MEM_ERROR;
    }
    ~IdatStream() {
        if (ready_) inflateEnd(&stream_);
    }
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    // The next `count` bytes of the inflated data into out. False when the
    // stream ended, failed or ran out of input first.
    bool read(uint8_t* out, size_t count) {
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(count);
        while (stream_.avail_out != 0 && step()) {
        }
        return stream_.avail_out == 0;  // the last step may also have ended the stream
    }

    // Inflates what is left into scratch room, up to capacity bytes of
    // output in all, and judges the whole stream.
    StreamEnd finish(uint32_t expected, uint32_t capacity) {
        uint8_t scratch[4096];
        while (status_ == Z_OK) {
            const uint64_t room = uint64_t{capacity} - stream_.total_out;
            stream_.next_out = scratch;
            stream_.avail_out = static_cast<uInt>(std::min<uint64_t>(room, sizeof scratch));
            // With no room left only an end that gives no more output fits;
            // a stream that wants more room than that fails.
            if (!step() && status_ == Z_OK) {
                status_ = Z_BUF_ERROR;
                room_ = capacity;
            }
        }
        if (status_ == Z_STREAM_END) return stream_.total_out == expected ? StreamEnd::Exact : StreamEnd::WrongSize;
        return StreamEnd::Failed;
    }

    uint64_t produced() const { return stream_.total_out; }
    // What went wrong with a failed stream, in zlib's words where it has some.
    std::string failure() const {
        if (room_ != 0) return "it needs more than the " + std::to_string(room_) + " bytes of room";
        if (status_ == Z_BUF_ERROR) return "the data ends inside the stream";
        return stream_.msg != nullptr ? stream_.msg : zError(status_);
    }

private:
    // One inflate call, fed the next non-empty payload when the input is
    // used up. False once the stream has ended, failed or has no input left
    // (the status says which).
    bool step() {
        if (status_ != Z_OK) return false;
        if (stream_.avail_in == 0) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            while (stream_.avail_in == 0 && nextIdatPayload(decoder_, &nextChunk_, &data, &length)) {
                stream_.next_in = const_cast<Bytef*>(data);
                stream_.avail_in = length;
            }
        }
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_OK) return true;
        // No progress: with no input left the stream is cut short; with no
        // room left the caller decides.
        if (result == Z_BUF_ERROR && stream_.avail_out == 0) return false;
        status_ = result == Z_NEED_DICT ? Z_DATA_ERROR : result;
        return false;
    }

    const PngDecoder* decoder_;
    uint32_t nextChunk_;
    z_stream stream_;
    bool ready_ = false;
    int status_ = Z_OK;
    uint32_t room_ = 0;  // set when the stream wanted more than this much room
};

// Filtered rows of the current pass, inflated a batch at a time into a small
// window: slot 0 keeps the previous batch's last row (the row above the
// batch's first), so every row has the one above it just before it, as the
// filters want.
class RowWindow {
public:
    // Room for batches of rows of at most maxRowBytes; false on no memory.
    bool reserve(uint32_t maxRowBytes) {
        rowsPerBatch_ = std::max<uint32_t>(1, WINDOW_BYTES / maxRowBytes);
        size_t bytes = 0;
        if (!checkedMul(size_t{rowsPerBatch_} + 1, maxRowBytes, &bytes)) return false;
        window_.reset(static_cast<uint8_t*>(std::malloc(bytes)));
        return window_ != nullptr;
    }
    uint32_t rowsPerBatch() const { return rowsPerBatch_; }

    // The next `rows` rows of rowBytes each from the stream; the first at
    // the returned pointer, each next one rowBytes further on. `continues`
    // says the previous batch was of the same pass (its last row is then
    // kept above). Null when the stream gives out.
    uint8_t* fill(IdatStream& stream, uint32_t rowBytes, uint32_t rows, bool continues) {
        uint8_t* first = window_.get() + rowBytes;
        if (continues) std::memcpy(window_.get(), window_.get() + size_t{lastRows_} * rowBytes, rowBytes);
        lastRows_ = rows;
        return stream.read(first, size_t{rows} * rowBytes) ? first : nullptr;
    }

private:
    // About what stays in a core's L2 cache beside the pixel rows written.
    static constexpr uint32_t WINDOW_BYTES = 64 * 1024;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> window_;
    uint32_t rowsPerBatch_ = 1;
    uint32_t lastRows_ = 0;
};

// What stopped the pixel pass: nothing, a row whose filter type is none of 0
// to 4, or the stream giving out early.
struct PassOutcome {
    enum { Done, BadFilter, StreamStopped } what = Done;
    uint8_t filterType = 0;
};

// A run of 8-bit RGBA units into consecutive 0xAARRGGBB words: red and blue
// change places. Four pixels a step where SSE2 is there.
void rgbaRunToWords(const uint8_t* src, uint8_t* dst, uint32_t pixels) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t{i} * 4));
        const __m128i red = _mm_and_si128(v, low), blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i words = _mm_or_si128(_mm_and_si128(v, greenAlpha),
                                           _mm_or_si128(_mm_slli_epi32(red, 16), blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t{i} * 4), words);
    }
#endif
    for (; i < pixels; ++i) {
        const uint8_t* p = src + size_t{i} * 4;
        storeWord(dst + size_t{i} * 4, argb(p[3], p[0], p[1], p[2]));
    }
}

// Whether a row of this kind goes into a FullHeader block in one run rather
// than a store per pixel: 8-bit RGBA, and 8-bit RGB with no colour key, on
// rows whose pixels are side by side (xStep 1). The colours are those
// emitUnit gives.
template <PixelKind Kind, PixelStore Fn>
constexpr bool storesWholeRuns() {
    return Fn == storePixelFullHeader && (Kind == PixelKind::Rgba8 || Kind == PixelKind::Rgb8);
}

template <PixelKind Kind>
void emitRun(const PngDecoder* decoder, uint8_t* block, const uint8_t* row, uint32_t x, uint32_t y) {
    int32_t pitch;
    std::memcpy(&pitch, block + offsetof(ImageHeader, pitch), sizeof pitch);
    uint8_t* dst = block + sizeof(ImageHeader) + size_t{y} * static_cast<uint32_t>(pitch) + size_t{x} * 4;
    const uint32_t pixels = decoder->width - x;
    if constexpr (Kind == PixelKind::Rgba8)
        rgbaRunToWords(row, dst, pixels);
    else
        convertPixelRow(row, 24, dst, 32, static_cast<int>(pixels), true);
}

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
            emitUnit<Kind, Depth>(&wide, nullptr, &unit, TableStore{colours}, &x, 0, 1);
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
                if constexpr (storesWholeRuns<Kind, Fn>()) {
                    if (g.columnStep == 1 && !(Kind == PixelKind::Rgb8 && decoder->hasTransparency)) {
                        emitRun<Kind>(decoder, block, row, x, y);
                        continue;
                    }
                }
                if constexpr (usesColourTable(Kind, Depth)) {
                    for (uint32_t k = 0; k < count; ++k, x += g.columnStep)
                        Fn(block, x, y, colours[row[k]], decoder->width, decoder->height);
                } else {
                    for (uint32_t k = bpp - 1; k < count; k += bpp)
                        emitUnit<Kind, Depth>(decoder, block, row + k, StaticStore<Fn>{}, &x, y, g.columnStep);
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
        case PixelKind::Rgba16: return decodePasses<PixelKind::Rgba16, 0, Fn>(decoder, stream, window, block);
        case PixelKind::Any: break;
    }
    return {};  // not reached: pixelKind never gives Any
}

// The largest filtered row of any pass: the whole row, or for Adam7 the
// widest pass's.
uint32_t maxRowBytes(const PngDecoder* decoder) {
    uint32_t most = 0;
    const int passes = decoder->interlaceMethod == 1 ? 7 : 1;
    for (int pass = 1; pass <= passes; ++pass) most = std::max(most, rowBytes(decoder, pass).value_or(0));
    return most;
}

// A zero-filled block for the layout with its header written; null (and the
// reason recorded) for a bad layout, a size that does not fit, or no memory.
uint8_t* allocateBlock(PngDecoder* decoder, PngLayout layout) {
    const size_t width = decoder->width;
    const size_t height = decoder->height;
    size_t pixels = 0, bytes = 0, pitch = 0;
    size_t headerBytes = 0;
    switch (layout) {
        case PngLayout::ShortHeader:
            if (width > 8191 || height > 65535) {
                failPng(decoder, LoadFailure::PngLayoutTooSmall);
                return nullptr;
            }
            headerBytes = 4;
            break;
        case PngLayout::FullHeader: headerBytes = sizeof(ImageHeader); break;
        case PngLayout::BareBottomUp: headerBytes = 0; break;
        default: failPng(decoder, LoadFailure::PngBadLayout, "%d", static_cast<int>(layout)); return nullptr;
    }
    bool fits;
    if (layout == PngLayout::FullHeader) {
        fits = checkedMul(width, 4, &pitch) && checkedAdd(pitch, 31, &pitch);
        pitch &= ~size_t{31};
        fits = fits && checkedMul(pitch, height, &bytes);
    } else {
        fits = checkedMul(width, height, &pixels) && checkedMul(pixels, 4, &bytes);
    }
    fits = fits && checkedAdd(bytes, headerBytes, &bytes) && bytes <= MAX_IMAGE_BLOCK_BYTES;
    if (!fits) {
        failPng(decoder, LoadFailure::PngSizeTooLarge);
        return nullptr;
    }
    // Every pixel is written exactly once, so only the header and the spare
    // bytes at the row ends are cleared, not the whole block.
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (block == nullptr) {
        failPng(decoder, LoadFailure::NoMemory);
        return nullptr;
    }
    std::memset(block, 0, headerBytes);
    if (layout == PngLayout::FullHeader && pitch > width * 4)
        for (size_t y = 0; y < height; ++y)
            std::memset(block + headerBytes + y * pitch + width * 4, 0, pitch - width * 4);
    if (layout == PngLayout::ShortHeader) {
        const uint32_t first = static_cast<uint32_t>(width) << 3 | 4;
        block[0] = static_cast<uint8_t>(first);
        block[1] = static_cast<uint8_t>(first >> 8);
        block[2] = static_cast<uint8_t>(height);
        block[3] = static_cast<uint8_t>(height >> 8);
    } else if (layout == PngLayout::FullHeader) {
        auto* header = reinterpret_cast<ImageHeader*>(block);
        header->type = IMAGE_TYPE;
        header->bpp = IMAGE_BPP;
        header->width = static_cast<int32_t>(width);
        header->height = static_cast<int32_t>(height);
        header->pitch = static_cast<int32_t>(pitch);
    }
    return block;
}

}  // namespace

uint32_t channelCount(uint8_t colourType) {
    switch (colourType) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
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
    else if (outcome.what == PassOutcome::StreamStopped)  // not reached: finish() judges a stopped stream
        failPng(decoder, LoadFailure::PngInflateFailed, "%s", stream.failure().c_str());
    else
        ok = true;
    if (!ok) {
        std::free(block);
        return nullptr;
    }
    return block;
}

bool unfilterByte(uint8_t* byte, uint8_t filterType, uint32_t byteIndex, uint32_t rowIndex,
                  uint32_t rowLength, uint32_t bytesPerPixel) {
    const bool hasLeft = byteIndex >= bytesPerPixel;
    const bool hasUp = rowIndex > 0;
    const unsigned a = hasLeft ? byte[-static_cast<ptrdiff_t>(bytesPerPixel)] : 0;
    const unsigned b = hasUp ? byte[-static_cast<ptrdiff_t>(rowLength)] : 0;
    const unsigned c =
        hasLeft && hasUp ? byte[-static_cast<ptrdiff_t>(rowLength) - static_cast<ptrdiff_t>(bytesPerPixel)] : 0;
    unsigned predictor;
    switch (filterType) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
            const int p = static_cast<int>(a + b) - static_cast<int>(c);
            const int pa = std::abs(p - static_cast<int>(a));
            const int pb = std::abs(p - static_cast<int>(b));
            const int pc = std::abs(p - static_cast<int>(c));
            if (pa <= pb && pa <= pc) predictor = a;
            else if (pb <= pc) predictor = b;
            else predictor = c;
            break;
        }
        default: return false;
    }
    *byte = static_cast<uint8_t>(*byte + predictor);
    return true;
}

bool unfilterRow(uint8_t* row, uint8_t filterType, uint32_t count, bool hasUp, uint32_t bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1: return unfilterRowFor<1>(row, filterType, count, hasUp);
        case 2: return unfilterRowFor<2>(row, filterType, count, hasUp);
        case 3: return unfilterRowFor<3>(row, filterType, count, hasUp);
        case 4: return unfilterRowFor<4>(row, filterType, count, hasUp);
        case 5: return unfilterRowFor<5>(row, filterType, count, hasUp);
        case 6: return unfilterRowFor<6>(row, filterType, count, hasUp);
        case 7: return unfilterRowFor<7>(row, filterType, count, hasUp);
        case 8: return unfilterRowFor<8>(row, filterType, count, hasUp);
        default: return false;
    }
}

void storePixelShortHeader(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour, uint32_t width,
                           uint32_t /*height*/) {
    storeWord(block + 4 + (size_t{y} * width + x) * 4, colour);
}

void storePixelFullHeader(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour, uint32_t /*width*/,
                          uint32_t /*height*/) {
    int32_t pitch;
    std::memcpy(&pitch, block + offsetof(ImageHeader, pitch), sizeof pitch);
    storeWord(block + sizeof(ImageHeader) + size_t{y} * static_cast<uint32_t>(pitch) + size_t{x} * 4, colour);
}

void storePixelBareBottomUp(uint8_t* block, uint32_t x, uint32_t y, uint32_t colour, uint32_t width,
                            uint32_t height) {
    const uint32_t swapped = (colour & 0xFF00FF00u) | (colour >> 16 & 0xFFu) | (colour & 0xFFu) << 16;
    storeWord(block + (size_t{height - 1 - y} * width + x) * 4, swapped);
}

void emitPixel(const PngDecoder* decoder, uint8_t* block, const uint8_t* lastByte, PixelStore store,
               uint32_t* x, uint32_t y, uint32_t xStep) {
    emitUnit<PixelKind::Any, 0>(decoder, block, lastByte, store, x, y, xStep);
}
