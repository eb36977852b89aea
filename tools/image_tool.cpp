// korvastrum-image: shows how the game sees one picture file.
//
//   korvastrum-image FILE [--rotate DEG] [-o OUT.pam]
//   korvastrum-image --help | --version   (text on stdout, status 0)
//
// Loads FILE with loadImage (the last three characters of the name choose the
// reader) on the headless screen and prints {"width":W,"height":H,"pitch":P}
// on one line. With --rotate DEG the loaded image is turned by DEG degrees
// with rotateImage into a new image of the same size, and that image is the
// one printed and written. With -o the pixels are also written as a PAM file
// (P7, RGB_ALPHA, 4 bytes per pixel: red, green, blue, alpha of each
// 0xAARRGGBB pixel as stored).
//
// Exit status: 0 done; 1 FILE cannot be loaded ("cannot load FILE: REASON"
// on stderr), or the screen, OUT or the standard output cannot be written;
// 2 bad arguments, with a usage line on stderr.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "geometry/rotate.h"
#include "gfx/headless_screen.h"
#include "gfx/image.h"
#include "gfx/screen.h"
#include "image/load_image.h"
#include "program_info.h"

namespace {

constexpr const char* USAGE = "usage: korvastrum-image FILE [--rotate DEG] [-o OUT.pam]\n";

struct Arguments {
    const char* file = nullptr;
    std::optional<int> rotate;
    const char* out = nullptr;
};

// A whole decimal integer in int range, optionally signed, nothing else.
std::optional<int> parseDegrees(const char* text) {
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// False on any argument that does not fit the usage line.
bool parseArguments(int argc, char** argv, Arguments* args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rotate") {
            if (args->rotate || i + 1 >= argc) return false;
            args->rotate = parseDegrees(argv[++i]);
            if (!args->rotate) return false;
        } else if (arg == "-o") {
            if (args->out != nullptr || i + 1 >= argc) return false;
            args->out = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            if (args->file != nullptr) return false;
            args->file = argv[i];
        }
    }
    return args->file != nullptr;
}

// Writes the image as a PAM file; false (errno set) when OUT cannot be written.
bool writePam(const char* path, const Image* image) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    const int width = image->header.width, height = image->header.height;
    bool ok = std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                           width, height) > 0;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (int y = 0; ok && y < height; ++y) {
        const uint32_t* pixels = imagePixels(image, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[x];
            uint8_t* rgba = &row[static_cast<size_t>(x) * 4];
            rgba[0] = static_cast<uint8_t>(p >> 16);
            rgba[1] = static_cast<uint8_t>(p >> 8);
            rgba[2] = static_cast<uint8_t>(p);
            rgba[3] = static_cast<uint8_t>(p >> 24);
        }
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    const int savedErrno = errno;
    if (std::fclose(out) != 0) return false;
    errno = savedErrno;
    return ok;
}

int run(const Arguments& args) {
    useHeadlessScreen();
    if (!openScreen(640, 480, 32, false)) {
        std::fprintf(stderr, "korvastrum-image: cannot open the headless screen\n");
        return 1;
    }
    LoadReason why;
    const ImagePtr loaded(loadImage(args.file, &why));
    if (loaded == nullptr) {
        std::fprintf(stderr, "korvastrum-image: cannot load %s: %s\n", args.file, describeLoadReason(why).c_str());
        closeScreen();
        return 1;
    }
    ImagePtr turned;
    if (args.rotate) {
        turned.reset(createImage(loaded->header.width, loaded->header.height));
        if (turned == nullptr) {
            std::fprintf(stderr, "korvastrum-image: cannot create the turned image\n");
            closeScreen();
            return 1;
        }
        rotateImage(turned.get(), loaded.get(), *args.rotate);
    }
    const Image* shown = turned != nullptr ? turned.get() : loaded.get();
    int status = 0;
    if (args.out != nullptr && !writePam(args.out, shown)) {
        std::fprintf(stderr, "korvastrum-image: cannot write %s: %s\n", args.out, std::strerror(errno));
        status = 1;
    } else {
        const bool printed = std::printf("{\"width\":%d,\"height\":%d,\"pitch\":%d}\n", shown->header.width,
                                         shown->header.height, shown->header.pitch) > 0;
        if (!printed || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "korvastrum-image: cannot write standard output: %s\n", std::strerror(errno));
            status = 1;
        }
    }
    closeScreen();
    return status;
}

}  // namespace

constexpr const char* HELP =
    "Usage: korvastrum-image FILE [--rotate DEG] [-o OUT.pam]\n"
    "Shows how the game sees one picture file: loads FILE (.bmp, .png or .jpg, chosen\n"
    "by the last three letters of its name) and prints {\"width\":W,\"height\":H,\"pitch\":P}.\n"
    "\n"
    "      --rotate DEG  first turn the picture by DEG degrees, as the game turns its tanks\n"
    "      -o OUT.pam    also write the pixels as a PAM file (RGBA)\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n";

int main(int argc, char** argv) {
    if (const int status = answerInfoOption(argc, argv, "korvastrum-image", HELP); status >= 0) return status;
    std::signal(SIGPIPE, SIG_IGN);  // a closed output pipe is an error status, not a signal
    Arguments args;
    if (!parseArguments(argc, argv, &args)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    return run(args);
}
