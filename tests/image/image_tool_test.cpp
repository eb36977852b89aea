// korvastrum-image, run as a program: its output line, its PAM file, the
// turned image, and its exit statuses.
#include <sys/wait.h>

#include <functional>

#include "image_test_support.h"
#include "png/png_test_support.h"
#include "test_support.h"

namespace {

// Runs the built program through the shell and checks its exit status, both output streams and the
// file it writes. The tests put picture.bmp in a TempFolder and hand its path to runTool, which
// sends the streams to files in that folder and reads them back. The expected PAM bytes are worked
// out from the same picture() that fills the BMP, so the two must change together. The statuses
// expected are 0 for success, 1 for a file that cannot be loaded or written and 2 for bad
// arguments.
const std::string TOOL = KORVASTRUM_BINARY_DIR "/tools/korvastrum-image";

struct ToolRun {
    int status = -1;  // exit status; -1 when ended by a signal
    std::string out, err;
};

// Inside single quotes the shell leaves every character alone except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. Without the
// quoting, the argument " 90" would lose its space.
std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Every run in a folder reuses the names stdout and stderr, so the texts are copied into the
// ToolRun before another run overwrites them.
ToolRun runTool(const TempFolder& folder, const std::vector<std::string>& args) {
    std::string command = shellQuoted(TOOL);
    for (const std::string& a : args) command += " " + shellQuoted(a);
    command += " >" + shellQuoted(folder.file("stdout")) + " 2>" + shellQuoted(folder.file("stderr"));
    int raw = std::system(command.c_str());
    ToolRun run;
    // std::system gives a wait status, not the exit code, so it has to be unpacked; -1 means that
    // no child was started, and status then keeps its -1.
    if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    auto text = [&](const char* name) {
        std::vector<uint8_t> b = readBytes(folder.file(name));
        return std::string(b.begin(), b.end());
    };
    run.out = text("stdout");
    run.err = text("stderr");
    return run;
}

// A 4 x 4 24-bit picture whose pixel (x, y) is 0xRRGGBB = 0x10 * (y + 1), x + 1, 0x80.
uint32_t picture(int x, int y) { return uint32_t(0x10 * (y + 1)) << 16 | uint32_t(x + 1) << 8 | 0x80; }

// A row is 4 pixels of 3 bytes, 12 in all and already a multiple of 4, so no padding is added;
// most other widths would need it.
std::string writePicture(const TempFolder& folder) {
    BmpParts parts;
    parts.width = 4;
    parts.height = 4;
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) {
            // The bottom row is stored first, so r = 0 takes the pixels of y = 3.
            uint32_t c = picture(x, 3 - r);
            // Blue goes first: pixel (0, 3) is 0x400180 and is stored as 80 01 40.
            parts.pixels.insert(parts.pixels.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    return folder.write("picture.bmp", buildBmp(parts));
}

// The PAM the tool must write for 0xAARRGGBB pixels given by `pixel`.
std::vector<uint8_t> expectedPam(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
    // The whole file is compared byte for byte, so the order of these header lines and their line
    // ends count too.
    std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p = pixel(x, y);
            // The alpha byte moves from the front to the end: 0xFF100180 becomes 10 01 80 FF.
            bytes.insert(bytes.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
        }
    return bytes;
}

TEST(ImageToolTest, PrintsTheSizeAndWritesThePixelsAsPam) {
    TempFolder folder;
    std::string file = writePicture(folder);
    ToolRun plain = runTool(folder, {file});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "{\"width\":4,\"height\":4,\"pitch\":16}\n");

    ToolRun written = runTool(folder, {file, "-o", folder.file("out.pam")});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, plain.out);
    // The BMP has no alpha, so the loaded pixels are expected to be opaque.
    EXPECT_EQ(readBytes(folder.file("out.pam")),
              expectedPam(4, 4, [](int x, int y) { return 0xFF000000u | picture(x, y); }));
}

TEST(ImageToolTest, RotateWritesTheTurnedImage) {
    TempFolder folder;
    std::string file = writePicture(folder);
    // A half turn about (2, 2): pixel (x, y) comes from (4 - x, 4 - y); row 0
    // and column 0 have no source.
    ToolRun turned = runTool(folder, {"-o", folder.file("turned.pam"), file, "--rotate", "180"});
    EXPECT_EQ(turned.status, 0) << turned.err;
    EXPECT_EQ(turned.out, "{\"width\":4,\"height\":4,\"pitch\":16}\n");
    // For example (1, 3) shows picture(3, 1), which is 0x200480, while x = 0 would need column 4
    // of a picture that ends at column 3.
    EXPECT_EQ(readBytes(folder.file("turned.pam")), expectedPam(4, 4, [](int x, int y) {
                  return x == 0 || y == 0 ? MASK_COLOUR : 0xFF000000u | picture(4 - x, 4 - y);
              }));
    // A value that starts with a minus sign must be taken as the angle, not as another option.
    ToolRun zero = runTool(folder, {file, "--rotate", "-360", "-o", folder.file("zero.pam")});
    EXPECT_EQ(zero.status, 0) << zero.err;
}

TEST(ImageToolTest, FailuresGiveTheirMessageAndStatus) {
    TempFolder folder;
    std::string file = writePicture(folder);
    std::string missing = folder.file("missing.bmp");
    // Each refused file is named with its reason.
    Bytes badCrc = png({ihdr(1, 1, 8, 0), idat({0, 7}), iend()});
    // IEND has no data and takes 12 bytes (length, type and CRC), so the 13th byte from the end
    // belongs to the chunk before it.
    badCrc[badCrc.size() - 13] ^= 0x01;  // the last byte of IDAT's CRC
    // The files are written while this table is built, so they exist before the first run.
    // photo.jpeg holds a good BMP, which leaves its name as the only ground for refusal.
    const struct {
        std::string file, reason;
    } refused[] = {
        {missing, "cannot open the file: No such file or directory"},
        {folder.write("photo.jpeg", readBytes(file)), "the name ends in none of bmp, png and jpg"},
        {folder.write("bad.png", badCrc), "chunk IDAT fails its CRC"},
        {folder.write("png.jpg", Bytes(PNG_SIGNATURE, PNG_SIGNATURE + 8)),
         "libjpeg: Not a JPEG file: starts with 0x89 0x50"},
    };
    for (const auto& r : refused) {
        ToolRun notLoaded = runTool(folder, {r.file});
        EXPECT_EQ(notLoaded.status, 1);
        EXPECT_EQ(notLoaded.err, "korvastrum-image: cannot load " + r.file + ": " + r.reason + "\n");
        EXPECT_EQ(notLoaded.out, "");
    }

    ToolRun unwritable = runTool(folder, {file, "-o", folder.file("no/such/folder/out.pam")});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("korvastrum-image: cannot write " + folder.file("no/such/folder/out.pam")),
              std::string::npos)
        << unwritable.err;

    // Writes to /dev/full fail as if the disk were full; systems without that device skip this
    // part. runTool cannot be used, as it sends standard output to a file.
    if (std::filesystem::exists("/dev/full")) {
        int raw = std::system((shellQuoted(TOOL) + " " + shellQuoted(file) + " >/dev/full 2>" + shellQuoted(folder.file("err"))).c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
        std::vector<uint8_t> err = readBytes(folder.file("err"));
        EXPECT_EQ(std::string(err.begin(), err.end()).rfind("korvastrum-image: cannot write standard output", 0), 0u);
    }

    // The numbers sit just outside the range of a 32-bit int, one step beyond either end.
    const std::vector<std::vector<std::string>> badArguments = {
        {},
        {file, "--bogus"},
        {file, "--rotate"},
        {file, "-o"},
        {file, "--rotate", "ninety"},
        {file, "--rotate", "1.5"},
        {file, "--rotate", " 90"},
        {file, "--rotate", "2147483648"},
        {file, "--rotate", "-2147483649"},
        {file, "--rotate", "1", "--rotate", "2"},
        {file, file},
    };
    for (const auto& args : badArguments) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ToolRun bad = runTool(folder, args);
        EXPECT_EQ(bad.status, 2);
        // rfind with position 0 matches only at the very start of the text.
        EXPECT_EQ(bad.err.rfind("usage: korvastrum-image FILE", 0), 0u) << bad.err;
        EXPECT_EQ(bad.out, "");
    }
    // The lowest 32-bit int is still a valid angle, though its negation does not fit in an int.
    ToolRun edge = runTool(folder, {file, "--rotate", "-2147483648"});
    EXPECT_EQ(edge.status, 0) << edge.err;
}

}  // namespace
