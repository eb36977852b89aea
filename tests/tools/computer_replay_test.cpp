// A game against the computer, recorded, and replayed by korvastrum-replay
// with the computer options: the same frames; and the tool's refusals of
// computer options that do not go together.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/computer.h"
#include "game/frame_loop.h"
#include "game/key_record.h"
#include "game/playfield.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path ASSETS = fs::path(KORVASTRUM_SOURCE_DIR) / "assets";

struct Result {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

// The replay tool in the sprite folder, its stdout split into lines.
Result replay(const fs::path& dir, const std::string& arguments) {
    const std::string command = "cd '" + ASSETS.string() + "' && '" + KORVASTRUM_REPLAY + "' " + arguments +
                                " > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream out(readText(dir / "out"));
    for (std::string line; std::getline(out, line);) r.lines.push_back(line);
    r.err = readText(dir / "err");
    return r;
}

// What a frame line says of the round's end, and the green tank's x.
std::string outcomeOf(const std::string& line) {
    return line.substr(line.find("\"outcome\":"));
}

class ComputerReplayTest : public HeadlessScreenTest {
protected:
    void SetUp() override {
        HeadlessScreenTest::SetUp();
        dir = freshTestFolder("korvastrum-computer-replay-");
    }
    void TearDown() override {
        fs::remove_all(dir);
        HeadlessScreenTest::TearDown();
    }
    fs::path dir;
};

// The game's round loop with the computer on blue and a player on green
// (every key set steering green), its keys recorded as the game records
// them; the replay of the recording, with the options its first line names,
// has the same frames, ticks and outcomes.
TEST_F(ComputerReplayTest, ARecordedGameReplaysWithTheSameFrames) {
    const uint64_t seed = 99;
    bindControls(oneTankBinding(Tank::Green));
    KeyRecord record;
    std::string error;
    ASSERT_TRUE(record.open((dir / "game.keys").string(), error)) << error;
    record.comment("korvastrum-replay FILE --computer blue --level hard --seed 99");

    ComputerPlayer computer = makeComputer(Tank::Blue, Level::Hard, seed);
    Match match;
    int tick = 0;
    // Blue's own keys and a pad: all of them steer green here.
    const auto hold = [&] {
        std::vector<int> keys;
        if (tick % 40 < 15) keys.push_back(BLUE_KEYS.turnRight);
        if (tick % 25 < 10) keys.push_back(GREEN_KEYS.faster);
        if (tick % 9 == 0) keys.push_back(BLUE_KEYS.fire);
        if (match.endRule != 0) keys.push_back(SPACE_KEY);
        if (tick >= 700) keys = {ESC_KEY};
        headlessSetKeys(keys);
    };
    hold();
    headlessOnSleep([&](int) {
        ++tick;
        hold();
    });
    std::vector<std::string> frames;  // tick and outcome of every frame
    FrameObserver observer;
    observer.controlsRead = [&](const Controls& c) { record.read(c); };
    observer.tickDone = [&] { record.tickDone(); };
    observer.frameDone = [&](const Match& m, const std::optional<RoundOutcome>& o) {
        frames.push_back(std::to_string(tick + 1) + (o ? std::string(o->message) : "") + " " +
                         std::to_string(m.green.heading) + " " + std::to_string(m.blue.heading));
    };
    playRounds(match, observer, [&](const Match& m, Controls& c) { c.blue = decide(computer, m); });
    ASSERT_TRUE(record.close());

    const Result r = replay(dir, "'" + (dir / "game.keys").string() + "' --computer blue --level hard --seed 99");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the recording holds no keys for the computer's tank";
    ASSERT_EQ(r.lines.size(), frames.size());
    int rounds = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string& line = r.lines[i];
        const std::string outcome = outcomeOf(line);
        std::string replayed = line.substr(8, line.find(',') - 8);
        if (outcome != "\"outcome\":null}") {
            const size_t at = outcome.find("\"message\":\"") + 11;
            replayed += outcome.substr(at, outcome.find('"', at) - at);
            ++rounds;
        }
        const auto heading = [&](const char* tank) {
            const size_t at = line.find("\"heading\":", line.find(tank));
            return line.substr(at + 10, line.find_first_of(",}", at) - at - 10);
        };
        replayed += " " + heading("\"green\"") + " " + heading("\"blue\"");
        ASSERT_EQ(replayed, frames[i]) << "frame " << i + 1;
    }
    EXPECT_GE(rounds, 2);

    // Without options the replay takes those of the first line: the same frames.
    const Result plain = replay(dir, "'" + (dir / "game.keys").string() + "'");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.lines, r.lines);
    EXPECT_NE(plain.err.find("--computer blue --level hard --seed 99"), std::string::npos) << plain.err;
}

// The options a recording's first line names are the match it holds: other
// ones, or any for a recording of two players, are refused by name; a line
// that cannot be read names its line.
TEST_F(ComputerReplayTest, OptionsThatContradictTheRecordingAreRefused) {
    const std::string hard = "# korvastrum-replay FILE --computer blue --level hard --seed 99";
    const std::string named = "was recorded with --computer blue --level hard --seed 99";
    struct Case {
        std::string firstLine, options;
        int status;
        std::string said;
    } cases[] = {
        {hard, "--computer blue --level hard --seed 99", 0, ""},
        {hard, "--computer blue --seed 99", 2, named},
        {hard, "--computer green --level hard --seed 99", 2, named},
        {hard, "--computer blue --level hard --seed 98", 2, named},
        {"# korvastrum-replay FILE", "--computer --seed 1", 2, "was recorded by two players, without --computer"},
        {"# korvastrum-replay FILE --computer blue --level expert --seed 1", "", 2,
         "s.keys:1: the recorded options cannot be read: --level needs easy, normal or hard"},
        {"# korvastrum-replay FILE --computer blue", "", 2, "s.keys:1: the recorded options name no --seed"},
        {"# korvastrum-replay FILE --record x", "", 2, "s.keys:1: the recorded options cannot be read: \"--record\""},
        // A script of one's own, its first line a comment of another kind.
        {"# korvastrum-replay FILEs of mine", "--computer --seed 1", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine + " | " + c.options);
        std::ofstream(dir / "s.keys") << c.firstLine << "\n72\n\n1\n";
        const Result r = replay(dir, "'" + (dir / "s.keys").string() + "' " + c.options);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_TRUE(r.lines.empty());
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(ComputerReplayTest, ScriptKeysForTheComputersTankAreIgnoredAndSaidOnce) {
    std::ofstream(dir / "s.keys") << "30 72\n30\n\n34\n1\n";
    const Result with = replay(dir, "'" + (dir / "s.keys").string() + "' --computer blue --seed 5");
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.err, "korvastrum-replay: the script's keys for the blue tank are ignored: the computer drives it\n");
    // Driving green instead, the blue keys are the script's own again.
    const Result green = replay(dir, "'" + (dir / "s.keys").string() + "' --computer green --level easy --seed 5");
    EXPECT_EQ(green.status, 0);
    EXPECT_NE(green.err.find("green tank are ignored"), std::string::npos) << green.err;
}

TEST_F(ComputerReplayTest, ComputerOptionsThatDoNotGoTogetherAreRefused) {
    std::ofstream(dir / "s.keys") << "\n";
    const std::string script = "'" + (dir / "s.keys").string() + "' ";
    struct Case {
        const char* options;
        const char* said;
    } cases[] = {
        {"--computer", "--computer needs --seed N"},
        {"--level hard", "--level goes with --computer"},
        {"--seed 3", "--seed goes with --computer"},
        {"--computer --seed 3 --level expert", "--level needs easy, normal or hard"},
        {"--computer --seed -1", "--seed needs a whole number"},
        {"--computer --seed 18446744073709551616", "--seed needs a whole number"},
        {"--computer blue --computer green --seed 1", "--computer is given twice"},
    };
    for (const Case& c : cases) {
        const Result r = replay(dir, script + c.options);
        EXPECT_EQ(r.status, 2) << c.options;
        EXPECT_TRUE(r.lines.empty()) << c.options;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.options << ": " << r.err;
    }
}

// The game's own refusals come before any window; run without a display,
// where the game opens none (it refuses drivers that show nothing).
TEST_F(ComputerReplayTest, TheGameRefusesComputerOptionsThatDoNotGoTogether) {
    struct Case {
        std::string options;
        int status;
        const char* said;
    } cases[] = {
        {"--level hard", 2, "--level goes with --computer"},
        {"--computer --seed x", 2, "--seed needs a whole number"},
        {"--computer --level", 2, "--level needs easy, normal or hard"},
        {"--computer purple", 2, "--computer takes green or blue, not \"purple\""},
        {"--record", 2, "--record needs a file name"},
        {"--computer --record '" + (dir / "no such folder" / "f").string() + "'", 1, "cannot write"},
        // Seeded from the clock: the seed is said before the screen fails to open.
        {"--computer green", 1, "the computer plays with --seed "},
    };
    for (const Case& c : cases) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy '" +
                                    std::string(KORVASTRUM_GAME) + "' " + c.options + " > /dev/null 2> '" +
                                    (dir / "err").string() + "' < /dev/null";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.options;
        const std::string err = readText(dir / "err");
        EXPECT_NE(err.find(c.said), std::string::npos) << c.options << ": " << err;
    }
}

}  // namespace
