#include "image/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include "gfx/screen.h"

namespace {

// The library's standard error manager with a way back out of the load: the
// library calls error_exit on a fatal error and expects it not to return.
struct JpegErrorTrap {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to the trap
    std::jmp_buf escape;
};

[[noreturn]] void escapeFromLoad(j_common_ptr cinfo) {
    JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(trap->escape, 1);
}

// Grey samples to red, green, blue triples.
void expandGrey(const JSAMPLE* grey, JSAMPLE* rgb, JDIMENSION count) {
    for (JDIMENSION x = 0; x < count; ++x, rgb += 3) rgb[0] = rgb[1] = rgb[2] = grey[x];
}

// Reads every scanline into the image, top row first. False when the library
// hands back no row (which a file source never does).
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

void setStatus(JpegStatus* status, JpegStatus value) {
    if (status != nullptr) *status = value;
}

}  // namespace

Image* decodeJpegStream(std::FILE* file, JpegStatus* status) {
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
        setStatus(status, JpegStatus::LibraryError);
        return nullptr;
    }
    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    jpeg_stdio_src(&cinfo, file);
    (void)jpeg_read_header(&cinfo, TRUE);
    (void)jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 && cinfo.output_components != 1) {
        jpeg_destroy_decompress(&cinfo);
        setStatus(status, JpegStatus::UnsupportedComponents);
        return nullptr;
    }
    // Every pixel is decoded below before the image is handed out (on a
    // failure it is destroyed), so the mask fill of createImage would only
    // be overwritten.
    image = createImageForOverwrite(static_cast<int>(cinfo.output_width),
                                    static_cast<int>(cinfo.output_height));
    if (image == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        setStatus(status, JpegStatus::NoImage);
        return nullptr;
    }
    if (!readRows(&cinfo, image)) {
        jpeg_destroy_decompress(&cinfo);
        destroyImage(image);
        setStatus(status, JpegStatus::LibraryError);
        return nullptr;
    }
    (void)jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    setStatus(status, JpegStatus::Complete);
    return image;
}

Image* loadJpeg(const char* fileName) {
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) return nullptr;
    Image* image = decodeJpegStream(file, nullptr);
    std::fclose(file);
    return image;
}
