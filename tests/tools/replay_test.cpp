// korvastrum-replay's contract: the key script, one JSON line per frame, the
// end conditions, captures, and every way its input can be wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/playfield.h"
#include "motion_figures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Drives the replay tool from outside: a test writes a key script into its own folder, run()
// executes the tool there, and the exit status, JSON lines and error text come back as a Result.
// Expected positions are computed from the same sine and cosine figures and compared as text, so a
// difference in the last digit of a double shows. Captured pictures are decoded by the small PNG
// reader here and compared pixel by pixel with the BMP sprites in the source tree. Statuses follow
// one pattern: 0 for a complete run, 2 for wrong input, 1 for output that fails.
const fs::path ASSETS = fs::path(KORVASTRUM_SOURCE_DIR) / "assets";

// A final newline adds no empty entry: "a\nb\n" gives two lines. The tests rely on this when they
// take the number of lines as the number of frames.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Without a precision, std::to_chars writes the fewest digits that read back as the same double,
// and 32 bytes are enough for any of them. It adds no terminating zero, so the end comes from the
// returned pointer.
std::string shortest(double value) {
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;
};

// Each test runs the tool in a folder of its own holding the sprite files.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = freshTestFolder("korvastrum-replay-");
        // The sprites are copied rather than linked to the source tree, so a test may delete them.
        for (const char* name : SPRITE_FILES) fs::copy_file(ASSETS / name, dir / name);
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeScript(const std::string& text, const std::string& name = "script.keys") {
        // Binary mode keeps control and zero bytes as given. The temporary stream closes at the
        // end of this statement, so the file is complete before the tool starts.
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    // The command changes into the test's folder first, so file names in args are relative to it.
    // Each call overwrites out.txt and err.txt; what a test needs from an earlier run is in that
    // run's Result.
    Result run(const std::vector<std::string>& args) {
        std::string command = "cd '" + dir.string() + "' && '" + KORVASTRUM_REPLAY + "'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        command += " > out.txt 2> err.txt";
        Result r;
        const int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readText(dir / "out.txt");
        r.err = readText(dir / "err.txt");
        r.lines = splitLines(r.out);
        return r;
    }

    Result runScript(const std::string& text, std::vector<std::string> extra = {}) {
        writeScript(text);
        extra.insert(extra.begin(), "script.keys");
        return run(extra);
    }

    fs::path dir;
};

// The first value of a number field: "name":VALUE up to the next , or }.
std::string field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    // The first match wins. On a whole frame line "speed" is therefore green's; for blue's, pass
    // the part of the line that starts at "blue".
    const size_t at = line.find(key);
    if (at == std::string::npos) return "<missing " + name + ">";
    const size_t start = at + key.size();
    // An object value is cut at its first comma as well, so an outcome comes back as {"winner":2
    // without the message.
    return line.substr(start, line.find_first_of(",}", start) - start);
}

TEST_F(ReplayTest, FirstFrameLineIsExactlyTheContractsShape) {
    const Result r = runScript("72\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    // One tick of key 72 moves green 0.3 along heading 90 from its start at (488, 216). SIN_90 is
    // slightly under 1, which is why x is not simply 487.7.
    const std::string x = shortest(488 - SIN_90 * 0.3);
    const std::string y = shortest(216 - COS_90 * 0.3);
    EXPECT_EQ(x, "487.70000009512046");
    EXPECT_EQ(r.lines[0], "{\"line\":1,\"round\":1,\"frame\":1,"
                          "\"green\":{\"x\":" + x + ",\"y\":" + y +
                          ",\"speed\":0.3,\"heading\":90,\"trackCounter\":1},"
                          "\"blue\":{\"x\":104,\"y\":216,\"speed\":0,\"heading\":270,\"trackCounter\":0},"
                          "\"greenBullets\":[],\"blueBullets\":[],\"outcome\":null}");
    EXPECT_TRUE(r.err.empty());
}

TEST_F(ReplayTest, BulletsAreListedBySlotWithShortestDoubles) {
    const Result r = runScript("72 29 30\n72\n72 29\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 3u);
    // Three additions of 0.3 in double arithmetic give 0.8999999999999999, not 0.9.
    EXPECT_EQ(field(r.lines[2], "speed"), "0.8999999999999999");
    // The bullet starts 20 in from the tank's position, 18 further along the heading, and has
    // already flown one step of 9 in the frame that fires it. The grouping matters: subtracting 27
    // at once could round differently and change the last digits.
    const std::string green0 = "{\"slot\":0,\"x\":" + shortest(((20 + 488.0) - SIN_90 * 18) - SIN_90 * 9) +
                               ",\"y\":" + shortest(((20 + 216.0) - COS_90 * 18) - COS_90 * 9) +
                               ",\"heading\":90}";
    EXPECT_NE(r.lines[0].find("\"greenBullets\":[" + green0 + "]"), std::string::npos) << r.lines[0];
    EXPECT_NE(r.lines[0].find("\"blueBullets\":[{\"slot\":0,"), std::string::npos);
    EXPECT_NE(r.lines[2].find("\"greenBullets\":[{\"slot\":0,"), std::string::npos);
    EXPECT_NE(r.lines[2].find("},{\"slot\":1,"), std::string::npos);
    // The closing bracket straight after the second heading shows that green's list ends with slot
    // 1.
    EXPECT_NE(r.lines[2].find("\"heading\":90}],\"blueBullets\":[{\"slot\":0,"), std::string::npos);
}

TEST_F(ReplayTest, CommentsAreNotTicksAndEmptyLinesHoldNothing) {
    const Result r = runScript("# warm up\n72\n\n# turn\n# left\n75\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(field(r.lines[i], "line"), std::to_string(i + 1));
        EXPECT_EQ(field(r.lines[i], "frame"), std::to_string(i + 1));
    }
    EXPECT_EQ(field(r.lines[1], "speed"), "0.3");  // line 2 held nothing
    // One tick of key 75 turns green by 3 degrees, from 90 to 93.
    EXPECT_NE(r.lines[2].find("\"heading\":93"), std::string::npos);
}

TEST_F(ReplayTest, TheRunEndsWithTheScriptOrWithEscape) {
    struct Case {
        const char* script;
        size_t frames;
    } cases[] = {
        {"\n\n\n\n", 4},
        {"72\n72\n1\n72\n72\n", 2},  // ESC on line 3: the third frame never starts
        {"1\n", 0},                  // ESC held at start-up
        {"1 72 29\n\n", 0},
    };
    for (const Case& c : cases) {
        const Result r = runScript(c.script);
        // Leaving by ESC is a normal end, even before the first frame: status 0 and nothing on
        // stderr.
        EXPECT_EQ(r.status, 0) << c.script << r.err;
        EXPECT_EQ(r.lines.size(), c.frames) << c.script;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// Green fires at the bird from its start; the frame whose bullet reaches the
// bird's right edge (x 336) ends round 1.
int framesToHitTheBird() {
    const double step = SIN_90 * 9;
    double x = ((20 + 488.0) - SIN_90 * 18) - step;
    int frames = 1;
    // The first frame leaves the bullet near x 481. Sixteen more steps of 9 reach about 337, still
    // right of the edge, and the seventeenth reaches about 328, so the result is 18.
    for (; x > 336; x -= step) ++frames;
    return frames;
}

TEST_F(ReplayTest, RoundEndScreenConsumesLinesAndTheNextRoundCountsOn) {
    const int hit = framesToHitTheBird();
    std::string script;
    for (int i = 0; i < hit; ++i) script += "29\n";
    script += "\n\n57\n\n";  // two polls, then SPACE, then one more tick
    const Result r = runScript(script, {"--capture", std::to_string(hit), "end.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The two empty polls give no frame line. The SPACE line does: it also serves as the first
    // tick of round 2, and the empty line after it as the second.
    ASSERT_EQ(r.lines.size(), size_t(hit) + 2);
    const std::string& last = r.lines[hit - 1];
    EXPECT_EQ(field(last, "round"), "1");
    EXPECT_NE(last.find("\"outcome\":{\"winner\":2,\"message\":\"Zeleni tenk je ubio pticu. Plavi je pobedio.\"}"),
              std::string::npos) << last;
    // Line hit + 3 is SPACE: the round-end screen left after two pauses.
    EXPECT_EQ(field(r.lines[hit], "line"), std::to_string(hit + 3));
    EXPECT_EQ(field(r.lines[hit], "round"), "2");
    EXPECT_EQ(field(r.lines[hit], "frame"), std::to_string(hit + 1));
    EXPECT_NE(r.lines[hit].find("\"greenBullets\":[]"), std::string::npos);
    EXPECT_EQ(field(r.lines[hit + 1], "line"), std::to_string(hit + 4));
    // The frame of the hit was never presented: presentation `hit` is the
    // round-end screen.
    EXPECT_TRUE(fs::exists(dir / "end.png"));
}

// A press that no read of its screen saw does not act on the next screen:
// neither a tank key tapped on the round-end screen in the next round, nor
// SPACE let go in the last frames of a round on the round-end screen.
TEST_F(ReplayTest, ATapStaysOnTheScreenItWasMadeOn) {
    const int hit = framesToHitTheBird();
    std::string toTheHit;
    for (int i = 0; i < hit; ++i) toTheHit += "29\n";

    // Blue holds R for six polls and lets go; two polls later SPACE.
    Result r = runScript(toTheHit + "19\n19\n19\n19\n19\n19\n\n\n57\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), size_t(hit) + 2);
    EXPECT_EQ(field(r.lines[hit], "line"), std::to_string(hit + 9)) << "the SPACE line starts round 2";
    EXPECT_EQ(field(r.lines[hit], "round"), "2");
    // Cut from "blue" on, because field() would otherwise find green's speed first.
    const std::string blue = r.lines[hit].substr(r.lines[hit].find("\"blue\":"));
    EXPECT_EQ(field(blue, "speed"), "0") << "R was let go on the round-end screen: " << r.lines[hit];

    // SPACE held on one line two lines before the hit: the round-end screen
    // stays until its own SPACE, two polls later.
    std::string script = toTheHit;
    // Going back nine bytes lands before the third "29" from the end, making that line "57 29".
    // SPACE is then up again on the last two lines of the round.
    script.insert(script.size() - 3 * 3, "57 ");  // line hit - 2; "29\n" is three bytes
    r = runScript(script + "\n\n57\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), size_t(hit) + 2);
    // The ten characters are {"winner": and show that the round still ended on the same frame.
    EXPECT_EQ(field(r.lines[hit - 1], "outcome").substr(0, 10), "{\"winner\":");
    EXPECT_EQ(field(r.lines[hit], "line"), std::to_string(hit + 3));
    EXPECT_EQ(field(r.lines[hit], "round"), "2");
}

TEST_F(ReplayTest, MalformedScriptsNameTheLineAndRunNothing) {
    struct Case {
        // A std::string rather than a char pointer, so that the case with a zero byte in the
        // middle keeps what follows it.
        std::string script;
        // Here comment lines do count, since the number must lead to the place in the file. A
        // script without any tick has no line to blame, so just the file name is expected.
        std::string where;
    } cases[] = {
        {"72\n300\n", "script.keys:2:"},
        {"# c\n\n7a\n", "script.keys:3:"},
        {"-1\n", "script.keys:1:"},
        {"+5\n", "script.keys:1:"},
        {"128\n", "script.keys:1:"},
        {"99999999999999999999999999\n", "script.keys:1:"},
        {std::string("12\0 5\n", 6), "script.keys:1:"},
        {"\xff\xfe\x01\n", "script.keys:1:"},
        {"72\n72\n 1,2\n", "script.keys:3:"},
        {"", "script.keys"},
        {"# nothing but comments\n", "script.keys"},
    };
    for (const Case& c : cases) {
        const Result r = runScript(c.script);
        EXPECT_EQ(r.status, 2) << c.where;
        EXPECT_TRUE(r.out.empty()) << c.where;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Pad 1 plays green and pad 2 blue: a script whose pad tokens stand for the
// keys of another gives the very same frames. Each line pair below names one
// way of holding the same keys; the fifth holds only values short of the
// thresholds and buttons that stand for nothing.
TEST_F(ReplayTest, PadTokensPlayLikeTheKeysTheyStandFor) {
    // The numbers sit on both sides of the thresholds: 16384 and -16384 count as a held key, 16383
    // and -16383 do not.
    const std::pair<const char*, const char*> lines[] = {
        {"72 19", "pad1:dpup pad2:righttrigger=16384"},
        {"72 19", "pad1:lefty=-16384 pad2:dpup"},
        {"75 34", "pad1:dpleft pad2:leftx=32767"},
        {"77 32", "pad1:leftx=16384 pad2:leftx=-32768"},
        {"", "pad1:leftx=16383 pad1:lefty=-16383 pad1:righttrigger=16383 pad2:lefttrigger=16383 "
             "pad2:lefty=-16383 pad2:b pad2:x pad2:y pad1:guide pad1:leftshoulder pad1:back"},
        {"80 33", "pad1:dpdown pad2:lefty=16384"},
        {"80 33", "pad1:lefttrigger=32767 pad2:dpdown"},
        {"29 30", "pad1:a pad2:rightshoulder"},
        {"75 30 19", "75 pad2:a pad2:dpup pad2:a"},
        {"57", "pad1:start"},
        {"", "pad1:rightx=-32768 pad1:righty=32767"},
        {"1", "pad2:back pad2:start"},
        {"", ""},
    };
    std::string keys;
    std::string pads;
    for (auto [k, p] : lines) {
        keys += std::string(k) + "\n";
        pads += std::string(p) + "\n";
    }
    const Result byKeys = runScript(keys);
    const Result byPads = runScript(pads);
    ASSERT_EQ(byKeys.status, 0) << byKeys.err;
    ASSERT_EQ(byPads.status, 0) << byPads.err;
    EXPECT_TRUE(byPads.err.empty()) << byPads.err;
    // There are thirteen pairs; the twelfth is ESC, so eleven frames are played and the last pair
    // is never reached.
    ASSERT_EQ(byKeys.lines.size(), 11u) << "ESC on line 12 ends the run";
    // Makes sure the shots took effect, so that the comparison below covers bullets as well as
    // movement.
    EXPECT_NE(byKeys.lines[10].find("\"greenBullets\":[{"), std::string::npos) << byKeys.lines[10];
    EXPECT_EQ(byPads.out, byKeys.out);
}

TEST_F(ReplayTest, BadPadTokensNameTheLineAndGiveStatusTwo) {
    // The out-of-range values lie just past the limits: 32768 and -32769 for a stick, -1 for a
    // trigger. The last entry is three tokens on one line, refused because it sets pad 1's leftx
    // twice.
    const char* tokens[] = {
        "pad3:a",          "pad:a",          "pad1a",           "pad12:a",
        "pad1:",           "pad1:A",         "pad1:z",          "pad1:dpad",
        "pad1:leftx",      "pad1:a=1",       "pad1:leftx=",     "pad1:leftx=+5",
        "pad1:leftx=1.5",  "pad1:leftx=0x1", "pad1:leftx=--1",  "pad1:leftx=32768",
        "pad1:lefty=-32769", "pad2:lefttrigger=-1", "pad2:righttrigger=99999999999999999999",
        "pad1:leftx=5 pad2:leftx=5 pad1:leftx=5",
    };
    for (const char* token : tokens) {
        const Result r = runScript(std::string("72\n") + token + "\n");
        EXPECT_EQ(r.status, 2) << token;
        EXPECT_TRUE(r.out.empty()) << token;
        EXPECT_NE(r.err.find("script.keys:2: \""), std::string::npos) << token << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Repeating an axis is refused even with the same value, whereas a repeated button, as in
    // "pad2:a pad2:dpup pad2:a", is accepted.
    const Result twice = runScript("pad1:lefty=1 pad1:lefty=1\n");
    EXPECT_NE(twice.err.find("already set"), std::string::npos) << twice.err;
    const Result range = runScript("pad2:lefttrigger=-1\n");
    EXPECT_NE(range.err.find("lefttrigger takes 0 to 32767"), std::string::npos) << range.err;
}

TEST_F(ReplayTest, BadCommandLinesAndUnreadableScriptsGiveStatusTwo) {
    writeScript("72\n");
    fs::create_directories(dir / "a-folder");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"missing.keys"},
        {"a-folder"},
        {"script.keys", "--capture"},
        {"script.keys", "--capture", "1"},
        {"script.keys", "--capture", "0", "a.png"},
        {"script.keys", "--capture", "x", "a.png"},
        {"script.keys", "--capture", "-1", "a.png"},
        {"script.keys", "--capture", "999999999999999999999999", "a.png"},
        {"script.keys", "--capture", "1", ""},
        {"script.keys", "--frames"},
        {"script.keys", "--audio"},
        {"script.keys", "--audio", ""},
        {"script.keys", "--audio", "a.wav", "--audio", "b.wav"},
        {"script.keys", "script.keys"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "] ";
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    EXPECT_NE(run({"missing.keys"}).err.find("missing.keys"), std::string::npos);
}

TEST_F(ReplayTest, CaptureProblemsGiveStatusOne) {
    const Result unwritable = runScript("\n", {"--capture", "1", "no-such-folder/x.png"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("no-such-folder/x.png"), std::string::npos);
    // Two ticks never reach presentation 5. The frames are still printed, and the missed capture
    // shows only in the status and the absent file.
    const Result never = runScript("\n\n", {"--capture", "5", "late.png"});
    EXPECT_EQ(never.status, 1);
    EXPECT_EQ(never.lines.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "late.png"));
}

TEST_F(ReplayTest, FramesThatCannotBeWrittenAreAFailure) {
    writeScript("\n\n\n");
    const std::string command = "cd '" + dir.string() + "' && '" + KORVASTRUM_REPLAY +
                                "' script.keys --audio sound.wav > /dev/full 2> err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(readText(dir / "err.txt").find("standard output"), std::string::npos);
    // The sound of a run that failed is not left behind.
    EXPECT_FALSE(fs::exists(dir / "sound.wav"));
}

uint32_t littleEndian(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// --audio: a 16-bit stereo PCM WAV at 8000 Hz holding 30 ms (240 frames
// of 4 bytes) for each frame line printed, none for the round-end screen's
// polls.
TEST_F(ReplayTest, AudioIsAWavWithOneTickOfSamplesPerFrameLine) {
    // Green fires along the bird's row at once: the round ends, 40 polls,
    // SPACE, 5 frames of the next round.
    std::string script = "29\n";
    for (int i = 0; i < 60; ++i) script += "\n";
    script += "57\n\n\n\n\n";
    const Result r = runScript(script, {"--audio", "sound.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t hits = 0;
    for (const std::string& line : r.lines) hits += line.find("\"outcome\":null") == std::string::npos;
    ASSERT_EQ(hits, 1u);
    ASSERT_LT(r.lines.size(), 60u);  // the polls printed nothing
    const std::string wav = readText(dir / "sound.wav");
    const size_t dataBytes = r.lines.size() * 240 * 4;
    ASSERT_EQ(wav.size(), 44 + dataBytes);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(littleEndian(wav, 4, 4), 36 + dataBytes);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(littleEndian(wav, 16, 4), 16u);
    EXPECT_EQ(littleEndian(wav, 20, 2), 1u);  // PCM
    EXPECT_EQ(littleEndian(wav, 22, 2), 2u);  // stereo
    EXPECT_EQ(littleEndian(wav, 24, 4), 8000u);
    EXPECT_EQ(littleEndian(wav, 28, 4), 8000u * 4);
    EXPECT_EQ(littleEndian(wav, 32, 2), 4u);
    EXPECT_EQ(littleEndian(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(littleEndian(wav, 40, 4), dataBytes);
    // The first tick holds the shot; the last ones, at rest with nothing
    // flying and the sting cut by the round-end screen's polls, are silent.
    const auto tickSilent = [&wav](size_t tick) {
        const std::string ticks = wav.substr(44 + tick * 960, 960);
        return ticks.find_first_not_of('\0') == std::string::npos;
    };
    EXPECT_FALSE(tickSilent(0));
    EXPECT_TRUE(tickSilent(r.lines.size() - 1));
    EXPECT_NE(r.err.find("sound shots=1 taken_back=0 left=0 tank_hits=0 bird_hits=1 round_ends=1"),
              std::string::npos) << r.err;

    // Without --audio nothing is said of the sound.
    EXPECT_EQ(runScript(script).err.find("sound"), std::string::npos);
}

TEST_F(ReplayTest, AudioThatCannotBeWrittenGivesStatusOneBeforeAnythingRuns) {
    fs::create_directories(dir / "a-folder");
    for (const std::string& path : {std::string("no-such-folder/x.wav"), std::string("a-folder")}) {
        const Result r = runScript("72\n72\n", {"--audio", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_TRUE(r.out.empty()) << path;
        EXPECT_NE(r.err.find("cannot write " + path), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

// A minimal PNG reader for the captures: 8-bit RGB, any filter type.
struct Picture {
    // Pixels are stored top row first, three bytes each, without padding between rows. At width
    // 640, pixel (1, 1) starts at byte (640 + 1) * 3 = 1923.
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

uint32_t be32(const std::string& b, size_t at) {
    // Each char goes through uint8_t first; where char is signed, a byte of 0x80 or more would
    // otherwise fill the higher bits with ones.
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

// Walks the chunks, checks each CRC, then inflates and unfilters the image data. On false the
// picture may be partly filled, so callers must check the result before using it.
bool readRgbPng(const fs::path& path, Picture* picture) {
    const std::string b = readText(path);
    if (b.size() < 8 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    bool headerOk = false;
    // A chunk takes 12 bytes besides its data: four each for length, type and CRC.
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t length = be32(b, at);
        const std::string type = b.substr(at + 4, 4);
        // Must come before the CRC is computed, which reads length + 4 bytes from the type
        // onwards.
        if (at + 12 + length > b.size()) return false;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(b.data() + at + 4), length + 4);
        if (crc != be32(b, at + 8 + length)) return false;
        if (type == "IHDR") {
            picture->width = int(be32(b, at + 8));
            picture->height = int(be32(b, at + 12));
            // The header data starts at at + 8, so these are the bit depth, the colour type (2 is
            // RGB) and the interlace method. Other formats are refused, as the row arithmetic
            // below assumes three bytes per pixel in a single pass.
            headerOk = b[at + 16] == 8 && b[at + 17] == 2 && b[at + 20] == 0;
        } else if (type == "IDAT") {
            // The IDAT chunks hold one zlib stream that may be cut anywhere, so they are joined
            // before inflating.
            idat += b.substr(at + 8, length);
        }
        at += 12 + length;
    }
    if (!headerOk) return false;
    const size_t stride = size_t(picture->width) * 3;
    // Each row has one filter byte in front: at width 640 that is 1921 bytes a row.
    std::vector<uint8_t> raw((stride + 1) * picture->height);
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        rawSize != raw.size())
        return false;
    picture->rgb.assign(stride * picture->height, 0);
    for (int y = 0; y < picture->height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* out = &picture->rgb[y * stride];
        // Prediction uses the finished row above, not its filtered bytes, so rows must be decoded
        // from top to bottom.
        const uint8_t* up = y > 0 ? out - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // The neighbours three bytes back belong to the same colour channel: left, above and
            // above left. Those outside the picture count as 0.
            const int a = i >= 3 ? out[i - 3] : 0, u = up ? up[i] : 0, c = (up && i >= 3) ? up[i - 3] : 0;
            int pred = 0;
            if (filter == 1) pred = a;
            else if (filter == 2) pred = u;
            else if (filter == 3) pred = (a + u) / 2;
            else if (filter == 4) {
                // The Paeth predictor takes the neighbour closest to a + u - c, ties going to
                // left, then above. With a = 10, u = 20 and c = 15, p is 15 and c is chosen.
                const int p = a + u - c, pa = std::abs(p - a), pb = std::abs(p - u), pc = std::abs(p - c);
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? u : c);
            } else if (filter != 0) return false;
            // The sum wraps at 256, as PNG filtering requires: 250 plus a prediction of 10 gives
            // 4.
            out[i] = uint8_t(in[i] + pred);
        }
    }
    return true;
}

// Pixel (x, y) of a 24-bit bottom-up BMP sprite, as 0xRRGGBB.
uint32_t spritePixel(const std::string& name, int x, int y) {
    const std::string b = readText(ASSETS / name);
    // Only the low byte of the width, and of the height below, is read, so this works for sprites
    // up to 255 pixels a side.
    const int width = int(uint8_t(b[18]));
    const int height = int(uint8_t(b[22]));
    // BMP rows are padded to a multiple of four bytes: 32 pixels take 96 bytes, 33 would take 100
    // instead of 99.
    const size_t rowBytes = (size_t(width) * 3 + 3) & ~size_t(3);
    // The pixels follow 54 bytes of headers, bottom row first, so y = 0 is the last row in the
    // file.
    const size_t at = 54 + size_t(height - 1 - y) * rowBytes + size_t(x) * 3;
    // BMP stores a pixel as blue, green, red, hence the reversed order.
    return uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 1])) << 8 | uint8_t(b[at]);
}

TEST_F(ReplayTest, CaptureIsAnRgbPictureOfTheFieldAsPresented) {
    const Result r = runScript("\n\n", {"--capture", "1", "first.png", "--capture", "1", "again.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture picture;
    ASSERT_TRUE(readRgbPng(dir / "first.png", &picture));
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    // One presentation may be captured more than once, and the files must be identical byte for
    // byte.
    EXPECT_EQ(readText(dir / "first.png"), readText(dir / "again.png"));
    // Wall blocks copied whole at their grid places.
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y) {
            ASSERT_EQ(picture.at(x, y), spritePixel("blok.bmp", x, y));
            ASSERT_EQ(picture.at(576 + x, 447 + y), spritePixel("blok.bmp", x, y));
        }
    EXPECT_EQ(picture.at(607 + 5, 32 + 5), spritePixel("blok.bmp", 5, 5));
    // The bird at (304, 224), the tanks' picture centres at their start.
    EXPECT_EQ(picture.at(304 + 16, 224 + 16), spritePixel("ptica.bmp", 16, 16));
    // Quarter turns: green at 90 shows frame (48 - y, x), blue at 270 frame
    // (y, 48 - x); the 32 x 32 picture sits at (8, 8) in its frame.
    EXPECT_EQ(picture.at(488 + 20, 216 + 30), spritePixel("tank.bmp", 48 - 30 - 8, 20 - 8));
    // For the point (30, 20) in blue's frame, (y, 48 - x) is (20, 18); less the margin of 8, that
    // is sprite pixel (12, 10).
    EXPECT_EQ(picture.at(104 + 30, 216 + 20), spritePixel("tank3.bmp", 20 - 8, 48 - 30 - 8));
    EXPECT_EQ(picture.at(320, 100), 0u);  // black field
}

TEST_F(ReplayTest, WithoutSpriteFilesTheGameStillPlays) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    std::string script;
    for (int i = 0; i < framesToHitTheBird(); ++i) script += "29\n";
    // The added empty line is taken by the round-end screen, so it yields no frame line and the
    // count below stays at the frames up to the hit.
    const Result r = runScript(script + "\n", {"--capture", "2", "black.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), size_t(framesToHitTheBird()));
    EXPECT_NE(r.lines.back().find("\"winner\":2"), std::string::npos);
    Picture picture;
    ASSERT_TRUE(readRgbPng(dir / "black.png", &picture));
    for (uint8_t v : picture.rgb) ASSERT_EQ(v, 0);
}

}  // namespace
