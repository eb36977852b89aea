#include "image/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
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
    (void)jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 && cinfo.output_components != 1) {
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
    if (!readRows(&cinfo, image)) {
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
    OpenFile file(fileName, why);
    if (file.get() == nullptr) return nullptr;
    return decodeJpegStream(file.get(), why);
}
