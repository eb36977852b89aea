// Fuzz target: any bytes through the JPEG reader, from a memory stream.
//
// The library's own header parse screens out pictures of more than 16M
// pixels first, and its memory manager is capped, so that a few header bytes
// asking for a giant picture do not turn into a multi-gigabyte run.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include "gfx/headless_screen.h"
#include "gfx/screen.h"
#include "image/jpeg.h"

namespace {

constexpr uint64_t MAX_FUZZ_PIXELS = uint64_t{1} << 24;

struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void trapError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->escape, 1); }
void quiet(j_common_ptr) {}

// True unless the header parses and declares a picture over the limit.
bool sizeIsReasonable(const uint8_t* data, size_t size) {
    static jpeg_decompress_struct cinfo;
    static Trap trap;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = trapError;
    trap.manager.output_message = quiet;
    if (setjmp(trap.escape) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return true;  // the reader will meet the same error
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const uint64_t pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return pixels <= MAX_FUZZ_PIXELS;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("JPEGMEM", "256M", 0);  // the library's memory cap, read when a decompressor is created
    useHeadlessScreen();
    return openScreen(640, 480, 32, false) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || !sizeIsReasonable(data, size)) return 0;
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (stream == nullptr) return 0;
    LoadReason why;
    const ImagePtr image(decodeJpegStream(stream, &why));
    std::fclose(stream);
    return 0;
}
