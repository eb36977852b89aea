#include "image/jpeg.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
// jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include "gfx/screen.h"
#include "image/file_bytes.h"

namespace {

// The library's standard error manager with a way back out of the load: the
// library calls error_exit on a fatal error and expects it not to return.
// The library's own words for the error are kept for the reason.
struct JpegErrorTrap {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to the trap
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void escapeFromLoad(j_common_ptr cinfo) {
    JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->escape, 1);
}

// Grey samples to red, green, blue triples.
void expandGrey(const JSAMPLE* grey, JSAMPLE* rgb, JDIMENSION count) {
    for (JDIMENSION x = 0; x < count; ++x, rgb += 3) rgb[0] = rgb[1] = rgb[2] = grey[x];
}

// Whether the library can write colour rows straight into the image: the
// extended colour space JCS_EXT_BGRA gives, per pixel, the bytes blue, green,
// red and 0xFF, which on a little-endian machine is the 32-bit pixel
// 0xFFRRGGBB, the very value the row conversion makes from red, green, blue.
// Only for colour output (not greyscale or CMYK) and a 32-bit image.
bool canDecodeStraight(const jpeg_decompress_struct& cinfo) {
#if defined(JCS_EXTENSIONS)
    return std::endian::native == std::endian::little && cinfo.out_color_space == JCS_RGB &&
           getScreenInfo().bytesPerPixel == 4;
#else
    (void)cinfo;
    return false;  // plain libjpeg: red, green, blue rows and the conversion below
#endif
}

// Reads every scanline straight into the image rows, a few per call. False
// when the library hands back no row (which a file source never does).
bool readRowsStraight(jpeg_decompress_struct* cinfo, Image* image) {
    constexpr JDIMENSION MAX_ROWS = 8;
    JSAMPROW rows[MAX_ROWS];
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min(MAX_ROWS, cinfo->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = imageRow(image, static_cast<int>(first + i));
        if (jpeg_read_scanlines(cinfo, rows, count) == 0) return false;
    }
    return true;
}

// Reads every scanline into the image, top row first, through one row of
// red, green, blue samples and the layer's row conversion. False when the
// library hands back no row (which a file source never does).
bool readRows(jpeg_decompress_struct* cinfo, Image* image) {
    const JDIMENSION width = cinfo->output_width;
    const bool grey = cinfo->output_components == 1;
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 width * cinfo->output_components, 1);
    JSAMPARRAY rgb = grey ? (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                        JPOOL_IMAGE, width * 3, 1)
                          : row;
    const int dstBits = getScreenInfo().bytesPerPixel * 8;
    uint8_t* dst = imageRow(image, 0);
    while (cinfo->output_scanline < cinfo->output_height) {
        if (jpeg_read_scanlines(cinfo, row, 1) != 1) return false;
        if (grey) expandGrey(row[0], rgb[0], width);
        convertPixelRow(rgb[0], 24, dst, dstBits, static_cast<int>(width), true);
        dst += image->header.pitch;
    }
    return true;
}

}  // namespace

Image* decodeJpegStream(std::FILE* file, LoadReason* why) {
    jpeg_decompress_struct cinfo;
    JpegErrorTrap trap;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&trap, 0, sizeof trap);
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = escapeFromLoad;
    // Set after the jump point and read after a jump back to it.
    Image* volatile image = nullptr;
    if (setjmp(trap.escape) != 0) {
        jpeg_destroy_decompress(&cinfo);
        destroyImage(image);
        setLoadReason(why, LoadFailure::JpegLibraryError, trap.message);
        return nullptr;
    }
    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    jpeg_stdio_src(&cinfo, file);
    (void)jpeg_read_header(&cinfo, TRUE);
    const bool straight = canDecodeStraight(cinfo);
#if defined(JCS_EXTENSIONS)
    if (straight) cinfo.out_color_space = JCS_EXT_BGRA;
#endif
    (void)jpeg_start_decompress(&cinfo);
    if (!straight && cinfo.output_components != 3 && cinfo.output_components != 1) {
        setLoadReasonf(why, LoadFailure::JpegUnsupportedComponents, "%d", cinfo.output_components);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    // Every pixel is decoded below before the image is handed out (on a
    // failure it is destroyed), so the mask fill of createImage would only
    // be overwritten.
    image = createImageForOverwrite(static_cast<int>(cinfo.output_width),
                                    static_cast<int>(cinfo.output_height));
    if (image == nullptr) {
        setImageRefusal(why, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    if (!(straight ? readRowsStraight(&cinfo, image) : readRows(&cinfo, image))) {
        jpeg_destroy_decompress(&cinfo);
        destroyImage(image);
        setLoadReason(why, LoadFailure::JpegLibraryError, "no scanline came back");
        return nullptr;
    }
    (void)jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    setLoadReason(why, LoadFailure::None);
    return image;
}

Image* loadJpeg(const char* fileName, LoadReason* why) {
    // The library's file source asks for 4 KB at a time; a larger stream
    // buffer (declared first, so that it outlives the file) spares most of
    // the reads from the system.
    constexpr size_t STREAM_BUFFER_BYTES = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[STREAM_BUFFER_BYTES]);
    OpenFile file(fileName, why);
    if (file.get() == nullptr) return nullptr;
    if (buffer != nullptr) (void)std::setvbuf(file.get(), buffer.get(), _IOFBF, STREAM_BUFFER_BYTES);
    return decodeJpegStream(file.get(), why);
}
