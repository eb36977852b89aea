// --help and --version in all three programs: their text on stdout and
// status 0, the project's version, a failed stdout reported; any other
// argument to the game gets its usage on stderr and status 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Program {
    const char* name;
    const char* path;
    const char* soundOption;  // what --help names for the sound, null: nothing
};

const Program PROGRAMS[] = {
    {"korvastrum", KORVASTRUM_GAME, "--mute"},
    {"korvastrum-replay", KORVASTRUM_REPLAY, "--audio FILE.wav"},
    {"korvastrum-image", KORVASTRUM_IMAGE_TOOL, nullptr},
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the program with `arguments` (each quoted for the shell, a space
// before each) and without a display, so that nothing can start a window;
// stdout to `stdoutTo` when given, else collected.
Outcome runWith(const Program& program, const std::string& arguments, const std::string& stdoutTo = "") {
    const fs::path dir = freshTestFolder(std::string("korvastrum-options-") + program.name + "-");
    const fs::path out = stdoutTo.empty() ? dir / "out" : fs::path(stdoutTo);
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen '" +
                                std::string(program.path) + "'" + arguments + " > '" + out.string() + "' 2> '" +
                                (dir / "err").string() + "' < /dev/null";
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (stdoutTo.empty()) o.out = readText(out);
    o.err = readText(dir / "err");
    fs::remove_all(dir);
    return o;
}

Outcome run(const Program& program, const std::string& argument, const std::string& stdoutTo = "") {
    return runWith(program, " '" + argument + "'", stdoutTo);
}

TEST(ProgramOptions, HelpAndVersionPrintOnStdoutAndSucceed) {
    for (const Program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        const Outcome help = run(p, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        if (p.soundOption != nullptr) {
            EXPECT_NE(help.out.find(p.soundOption), std::string::npos) << help.out;
        }
        EXPECT_EQ(help.err, "");

        const Outcome version = run(p, "--version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string(p.name) + " " + KORVASTRUM_VERSION);
        EXPECT_NE(version.out.find("Copyright (c) 2026 The Korvastrum developers"), std::string::npos);
        EXPECT_NE(version.out.find("MIT"), std::string::npos);
        EXPECT_EQ(version.err, "");
    }
}

TEST(ProgramOptions, AStdoutThatCannotBeWrittenIsAFailure) {
    // Every write to /dev/full fails as if the disk were full.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (const Program& p : PROGRAMS) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            const Outcome o = run(p, option, "/dev/full");
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find("cannot write standard output"), std::string::npos) << o.err;
        }
    }
}

TEST(ProgramOptions, TheGameRefusesAnyOtherArgumentWithItsUsage) {
    for (const char* argument : {"--bogus", "-h", "help", "--help=yes", ""}) {
        SCOPED_TRACE(std::string("[") + argument + "]");
        const Outcome o = run(PROGRAMS[0], argument);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("Usage: korvastrum [--record FILE] [--mute]\n"), std::string::npos) << o.err;
    }
}

// A value that is wrong is named, with what it should be, in the game and in
// the replay tool (both share the options); nothing starts.
TEST(ProgramOptions, BadValuesAreNamed) {
    struct Case {
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {{"--host", "70000"}, "--host: \"70000\" is not a UDP port (a number from 0 to 65535"},
        {{"--host", "abc"}, "--host: \"abc\" is not a UDP port"},
        {{"--host", "-1"}, "unknown argument \"-1\""},
        {{"--join", "::1"}, "--join: \"::1\" is an IPv6 address, and online play goes over IPv4 only"},
        {{"--join", "[::1]:41975"}, "--join: \"[::1]:41975\" is an IPv6 address"},
        {{"--join", "host:70000"}, "--join: \"host:70000\" is not HOST or HOST:PORT (a port from 1 to 65535)"},
        {{"--computer", "red"}, "--computer takes green or blue, not \"red\""},
        // A room's link and a site's address (net/room_link.h), by what is wrong.
        {{"--join", "http://host:8000/"}, "--join: \"http://host:8000/\" is not a room's link: it has no room"},
        {{"--join", "http://host/#room=short"}, "--join: \"http://host/#room=short\" is not a room's link: its room code"},
        {{"--join", "ftp://host/#room=abcdEFGH"}, "--join: \"ftp://host/#room=abcdEFGH\" is not a room's link: only http://"},
        {{"--join", "http://host/?host=abcdEFGH"},
         "--join: \"http://host/?host=abcdEFGH\" is not a room's link: it is the link of the page that made the room"},
        {{"--room", "http://host:99999/"}, "--room: \"http://host:99999/\" is not a site's address: its port"},
        {{"--room", "http://host/#room=abcdEFGH"},
         "--room: \"http://host/#room=abcdEFGH\" is not a site's address: it is a room's link (#room=)"},
        {{"--room", "example.net"}, "--room: \"example.net\" is not a site's address: it is not a link"},
    };
    for (const Case& c : cases) {
        std::string arguments;
        for (const std::string& a : c.arguments) arguments += " '" + a + "'";
        SCOPED_TRACE(arguments);
        const Outcome game = runWith(PROGRAMS[0], arguments);
        EXPECT_EQ(game.status, 2);
        EXPECT_NE(game.err.find(std::string("korvastrum: ") + c.said), std::string::npos) << game.err;
        EXPECT_NE(game.err.find("Usage: korvastrum"), std::string::npos) << game.err;
    }
    // The replay tool, where SCRIPT comes first.
    for (const Case& c : cases) {
        if (c.arguments[1] == "-1") continue;  // the tool's own unknown-option words
        const Outcome tool = runWith(PROGRAMS[1], " /dev/null '" + c.arguments[0] + "' '" + c.arguments[1] + "'");
        EXPECT_EQ(tool.status, 2) << c.arguments[1];
        EXPECT_NE(tool.err.find(c.said), std::string::npos) << tool.err;
    }
}

// Both programs' --help name the room options, each with its value on one line.
TEST(ProgramOptions, HelpShowsTheRoomOptions) {
    for (const Program& p : {PROGRAMS[0], PROGRAMS[1]}) {
        SCOPED_TRACE(p.name);
        const Outcome help = run(p, "--help");
        EXPECT_NE(help.out.find("--join LINK"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--room SITE_URL"), std::string::npos) << help.out;
    }
    // --room and --host (or --join) are one role each.
    const Outcome both = runWith(PROGRAMS[0], " --room http://host/ --host");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--room and --host exclude each other"), std::string::npos) << both.err;
}

}  // namespace
