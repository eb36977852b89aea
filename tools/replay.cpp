// korvastrum-replay: plays the game's own round loop on the headless screen
// from a key script and prints every frame's state as one JSON line.
//
//   korvastrum-replay SCRIPT [--capture N FILE.png]... [--audio FILE.wav]
//                     [--computer [green|blue] --seed N [--level easy|normal|hard]]
//   korvastrum-replay --help | --version   (text on stdout, status 0)
//
// Run it in the folder that holds the sprite files; it loads them like the
// game.
//
// SCRIPT: one line per tick, each the decimal PC set-1 scan codes (0..127)
// held during that tick, separated by spaces (tabs and a trailing CR are
// accepted too). An empty line holds nothing; a line starting with '#' is a
// comment and not a tick. A line may also hold the pads' buttons and axes
// (pad1:NAME, pad1:AXIS=VALUE, pad2:...; tools/pad_tokens.h): pad 1 plays
// green, pad 2 blue, each through the game's own binding. Tick k's keys
// are held from the (k-1)-th call of sleepMs to the k-th. The run ends with
// status 0 when a sleepMs call would move past the last tick, or when ESC
// ends the program as in the game.
//
// stdout, one line per frame that got past its ESC test, printed as the
// frame's work is done:
//   {"line":L,"round":R,"frame":F,"green":T,"blue":T,
//    "greenBullets":[B...],"blueBullets":[B...],"outcome":O}
// L is the tick in effect (counted from 1, comments not counted), R the round
// from 1, F the frame from 1 over the whole run, T
// {"x":..,"y":..,"speed":..,"heading":..,"trackCounter":..}, B
// {"slot":i,"x":..,"y":..,"heading":..} for each flying slot in slot order,
// and O null or {"winner":1|2,"message":"..."}. Doubles are printed in the
// shortest form that reads back to the same value.
//
// --computer [green|blue] --seed N [--level L]: the computer drives that tank
// (blue) at that level (normal) from that seed, as the game does with the
// same options, so that a script the game recorded (--record) plays the
// same ticks again. The script's keys for that tank are ignored; when it
// holds any, stderr says so once. A script the game recorded names its
// options in its first line ("# korvastrum-replay FILE --computer ..."):
// without computer options on the command line the replay takes those (and
// says so on stderr); options that differ from them, or any for a recording
// made without the computer, are refused (status 2, naming the recorded ones).
//
// --capture N FILE.png: writes what the N-th presentation of the run shows
// (counted from 1, round-end screens included) as an 8-bit RGB PNG. May be
// given several times.
//
// --audio FILE.wav: writes the run's sound (game/sound.h) as a 16-bit stereo
// PCM WAV file at SOUND_RATE: one tick of samples (30 ms) for each frame
// line printed, mixed from that frame's state; the round-end screen's polls
// print no line and add no samples, so a sting still ringing at the end is
// cut there. Online, one tick of samples for each tick shown. At the end
// stderr says what the mixer started: "sound shots=N taken_back=N left=N
// tank_hits=N bird_hits=N round_ends=N". A file that cannot be created is
// said before anything runs (status 1); one that cannot be written to the
// end is removed (status 1). Without --audio nothing is mixed.
//
// Online: korvastrum-replay SCRIPT (--host PORT | --join HOST:PORT | --join
// LINK | --room SITE_URL) [--delay N] [--record FILE] [--drop-limit S] plays
// one side of an online match (game/online.h) against a game, another replay
// tool or, in a page's room (game/room_start.h), a browser's page, on the real clock: SCRIPT gives the
// local player's keys, one line per tick he plays, in either key set (pads
// as pad1); after its last line he leaves (ESC). The host plays green, the
// joiner blue; PORT 0 hosts on any free port. stderr says the port waited
// on, the connection and the end; stdout is the trace above of the
// confirmed ticks only, L the tick (from 1), as the plain replay of the
// match's recording prints it, each line flushed as it is printed so that
// a watcher sees when each tick was confirmed. --record FILE writes that
// recording: one line per confirmed tick, each tank's controls in its own
// key set. stderr's last lines are the session's statistics and what went
// over the wire each way, IP and UDP headers included, from the match's
// first tick to its end (the connection and the handshake left out). The
// exit status is the game's: 0 when a player left, 3 for a desync, 1 for a
// lost or refused connection (a host already playing among them) or a
// recording that cannot be written. SIGINT, SIGTERM or SIGHUP leaves the match as
// the script's end does (the other side is told at once), then ends the
// tool by that signal; a second one ends it at once.
//
// Watching: korvastrum-replay --watch LINK [--watch-delay S] [--capture N
// FILE.png]... follows the match of a page's watch link (game/watch_start.h)
// as a page opened on it does: stdout is the trace above of every confirmed
// tick shown, each line the players' line of the same tick (L, R and F
// counted from the match's start), flushed as printed; stderr says where it
// watches and how the match ended. Exit status 0 when the match's end was
// shown, 1 when the watch ended before it (the relay unreachable or gone, a
// refusal, no match at the code). In a room (--room, --join LINK) the
// match's watch link goes alone on a line of stderr once it is known.
//
// Exit status: 0 as above; 2 for a bad command line or a script that cannot
// be read or is malformed (a message naming the file line on stderr, nothing
// run, nothing on stdout); 1 when the screen cannot be opened, a capture file
// cannot be written, a requested presentation never happened, or stdout
// cannot be written.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "game/computer.h"
#include "game/computer_options.h"
#include "game/frame_loop.h"
#include "game/frame_trace.h"
#include "game/key_record.h"
#include "game/online.h"
#include "game/online_options.h"
#include "game/room_start.h"
#include "game/watch_start.h"
#include "game/playfield.h"
#include "game/sound.h"
#include "gfx/headless_screen.h"
#include "gfx/screen.h"
#include "program_info.h"
#include "tools/pad_tokens.h"
#include "tools/png_writer.h"
#include "tools/wav_writer.h"
#ifdef KORVASTRUM_ONLINE
#include <memory>

#include "net/enet_transport.h"
#endif

namespace {

constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_RUN_FAILED = 1;
constexpr uintmax_t MAX_SCRIPT_BYTES = uintmax_t{16} << 20;
constexpr uint64_t MAX_CAPTURE_INDEX = uint64_t{1} << 53;

struct Capture {
    uint64_t presentation;  // from 1
    std::string file;
    bool written = false;
};

struct Options {
    std::string script;
    std::vector<Capture> captures;
    ComputerOptions computer;
    OnlineOptions online;
    WatchOptions watch;
    std::string record;
    std::optional<uint64_t> dropLimitSeconds;  // --drop-limit: the game's ONLINE_DROP_LIMIT_US when not given
    std::string audio;
};

// Every tick's held inputs (keys and pads, gfx/input.h), packed: tick t
// holds inputs[start[t] .. start[t + 1]).
struct Script {
    std::vector<uint16_t> inputs;
    std::vector<size_t> start{0};

    size_t ticks() const { return start.size() - 1; }
    std::vector<int> inputsOf(size_t tick) const {
        return std::vector<int>(inputs.begin() + static_cast<std::ptrdiff_t>(start[tick]),
                                inputs.begin() + static_cast<std::ptrdiff_t>(start[tick + 1]));
    }
};
static_assert(INPUT_COUNT <= UINT16_MAX + 1);

// The --audio file while it is written: removed on every failure.
WavWriter audioFile;
std::string audioPath;

[[noreturn]] void fail(int status, const std::string& message) {
    audioFile.discard();
    std::fflush(stdout);
    std::fprintf(stderr, "korvastrum-replay: %s\n", message.c_str());
    std::exit(status);
}

// A token as it may be shown in a message: printable ASCII, the rest escaped,
// long tokens cut.
std::string showToken(std::string_view token) {
    std::string shown;
    for (size_t i = 0; i < token.size() && i < 24; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    if (token.size() > 24) shown += "...";
    return shown;
}

// A decimal number made only of digits, at most `limit`.
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t limit) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

// The ways to call the tool, once: after "usage: " on a mistake, after
// "Usage: " in --help.
constexpr const char* USAGE_LINES =
    "korvastrum-replay SCRIPT [--capture N FILE.png]... [--audio FILE.wav]\n"
    "         [--computer [green|blue] --seed N [--level easy|normal|hard]]\n"
    "         [--host PORT | --join HOST:PORT | --join LINK | --room SITE_URL\n"
    "          [--delay N] [--record FILE] [--drop-limit S]]\n"
    "  or:  korvastrum-replay --watch LINK [--watch-delay S] [--capture N FILE.png]...\n";

std::string usage() {
    std::string text = std::string("usage: ") + USAGE_LINES;
    text.pop_back();  // the caller ends the line
    return text;
}

Options parseArguments(int argc, char** argv) {
    Options options;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        const OptionTaken taken = takeComputerOption(argc, argv, i, options.computer, error);
        if (taken == OptionTaken::Bad) fail(EXIT_BAD_INPUT, error + "\n" + usage());
        if (taken == OptionTaken::Taken) continue;
        const OptionTaken online = takeOnlineOption(argc, argv, i, options.online, error);
        if (online == OptionTaken::Bad) fail(EXIT_BAD_INPUT, error + "\n" + usage());
        if (online == OptionTaken::Taken) continue;
#ifdef KORVASTRUM_ROOM_START
        const OptionTaken watch = takeWatchOption(argc, argv, i, options.watch, error);
        if (watch == OptionTaken::Bad) fail(EXIT_BAD_INPUT, error + "\n" + usage());
        if (watch == OptionTaken::Taken) continue;
#endif
        const std::string_view arg = argv[i];
        if (arg == "--record") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') fail(EXIT_BAD_INPUT, "--record needs a file name\n" + usage());
            if (!options.record.empty()) fail(EXIT_BAD_INPUT, "--record is given twice\n" + usage());
            options.record = argv[++i];
        } else if (arg == "--drop-limit") {
            const std::optional<uint64_t> seconds = i + 1 < argc ? parseDecimal(argv[i + 1], 600) : std::nullopt;
            if (!seconds || *seconds == 0)
                fail(EXIT_BAD_INPUT, "--drop-limit needs whole seconds, 1 to 600\n" + usage());
            options.dropLimitSeconds = seconds;
            ++i;
        } else if (arg == "--audio") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') fail(EXIT_BAD_INPUT, "--audio needs a file name\n" + usage());
            if (!options.audio.empty()) fail(EXIT_BAD_INPUT, "--audio is given twice\n" + usage());
            options.audio = argv[++i];
        } else if (arg == "--capture") {
            if (i + 2 >= argc) fail(EXIT_BAD_INPUT, "--capture needs a presentation number and a file name\n" + usage());
            const std::optional<uint64_t> n = parseDecimal(argv[i + 1], MAX_CAPTURE_INDEX);
            if (!n || *n == 0)
                fail(EXIT_BAD_INPUT, "--capture: \"" + showToken(argv[i + 1]) +
                                         "\" is not a presentation number (1 or more)");
            if (argv[i + 2][0] == '\0') fail(EXIT_BAD_INPUT, "--capture: the file name is empty");
            options.captures.push_back(Capture{*n, argv[i + 2]});
            i += 2;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fail(EXIT_BAD_INPUT, "unknown option \"" + showToken(arg) + "\"\n" + usage());
        } else if (haveScript) {
            fail(EXIT_BAD_INPUT, "only one SCRIPT may be given\n" + usage());
        } else {
            options.script = std::string(arg);
            haveScript = true;
        }
    }
#ifdef KORVASTRUM_ROOM_START
    if (const std::string why = checkWatchOptions(options.watch, options.online); !why.empty())
        fail(EXIT_BAD_INPUT, why + "\n" + usage());
#endif
    if (options.watch.link) {
        if (haveScript) fail(EXIT_BAD_INPUT, "--watch takes no SCRIPT\n" + usage());
        if (options.computer.tank || !options.record.empty() || !options.audio.empty() || options.dropLimitSeconds)
            fail(EXIT_BAD_INPUT, "--watch goes with --capture alone\n" + usage());
        return options;
    }
    if (!haveScript) fail(EXIT_BAD_INPUT, usage());
    if (const std::string why = checkComputerOptions(options.computer); !why.empty())
        fail(EXIT_BAD_INPUT, why + "\n" + usage());
    if (const std::string why = checkOnlineOptions(options.online); !why.empty())
        fail(EXIT_BAD_INPUT, why + "\n" + usage());
    if (options.dropLimitSeconds && !options.online.role)
        fail(EXIT_BAD_INPUT, "--drop-limit goes with --host, --join or --room\n" + usage());
    if (!options.record.empty() && !options.online.role)
        fail(EXIT_BAD_INPUT, "--record goes with --host, --join or --room\n" + usage());
    if (options.online.role && options.computer.tank)
        fail(EXIT_BAD_INPUT, "--computer does not go with --host, --join or --room\n" + usage());
    return options;
}

void checkSeedGiven(const Options& options) {
    if (options.computer.tank && !options.computer.seed)
        fail(EXIT_BAD_INPUT, "--computer needs --seed N here: the seed the game played with (it prints it, and "
                             "--record writes it into the script's first line, which the replay then follows)");
}

std::string readScriptFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) fail(EXIT_BAD_INPUT, "cannot read " + path + ": no such file");
    if (std::filesystem::is_directory(status)) fail(EXIT_BAD_INPUT, "cannot read " + path + ": it is a directory");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail(EXIT_BAD_INPUT, "cannot read " + path + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, got);
        if (bytes.size() > MAX_SCRIPT_BYTES) {
            std::fclose(file);
            fail(EXIT_BAD_INPUT, path + ": larger than 16 MiB, not a key script");
        }
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) fail(EXIT_BAD_INPUT, "cannot read " + path + ": read error");
    return bytes;
}

// The inputs a line's pads hold.
void appendPadInputs(Script& script, const PadLine& pads) {
    bool held[INPUT_COUNT] = {};
    padLineInputs(pads, held);
    for (int input = 0; input < INPUT_COUNT; ++input)
        if (held[input]) script.inputs.push_back(static_cast<uint16_t>(input));
}

// Parses the whole script before anything runs.
Script parseScript(const std::string& path, std::string_view text) {
    Script script;
    size_t fileLine = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++fileLine;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '#') continue;

        PadLine pads;
        size_t pos = 0;
        while (pos < line.size()) {
            if (line[pos] == ' ' || line[pos] == '\t') {
                ++pos;
                continue;
            }
            size_t tokenEnd = pos;
            while (tokenEnd < line.size() && line[tokenEnd] != ' ' && line[tokenEnd] != '\t') ++tokenEnd;
            const std::string_view token = line.substr(pos, tokenEnd - pos);
            pos = tokenEnd;
            if (isPadToken(token)) {
                const std::string wrong = addPadToken(pads, token);
                if (!wrong.empty())
                    fail(EXIT_BAD_INPUT, path + ":" + std::to_string(fileLine) + ": \"" + showToken(token) +
                                             "\": " + wrong);
                continue;
            }
            const std::optional<uint64_t> code = parseDecimal(token, KEY_COUNT - 1);
            if (!code)
                fail(EXIT_BAD_INPUT, path + ":" + std::to_string(fileLine) + ": \"" + showToken(token) +
                                         "\" is not a scan code (a number from 0 to 127)");
            script.inputs.push_back(static_cast<uint16_t>(keyInput(static_cast<int>(*code))));
        }
        appendPadInputs(script, pads);
        script.start.push_back(script.inputs.size());
    }
    if (script.ticks() == 0) fail(EXIT_BAD_INPUT, path + ": no key lines (the file is empty or holds only comments)");
    return script;
}

// The options a recording's first line names ("# korvastrum-replay FILE
// --computer blue --level hard --seed N", as the game writes it), when it
// has that line.
struct RecordedOptions {
    bool present = false;
    std::string words;  // the options as written, "" when it names none
    ComputerOptions computer;
};

RecordedOptions recordedOptions(const std::string& path, std::string_view text) {
    constexpr std::string_view HEADER = "# korvastrum-replay FILE";
    RecordedOptions recorded;
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (first.substr(0, HEADER.size()) != HEADER) return recorded;
    std::string_view rest = first.substr(HEADER.size());
    if (!rest.empty() && rest.front() != ' ') return recorded;
    recorded.present = true;
    std::vector<std::string> words{"korvastrum-replay"};
    for (size_t at = 0; at < rest.size();) {
        const size_t start = rest.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(rest.find(' ', start), rest.size());
        words.emplace_back(rest.substr(start, end - start));
        at = end;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    const int argc = static_cast<int>(argv.size());
    for (int i = 1; i < argc; ++i) {
        std::string error;
        if (takeComputerOption(argc, argv.data(), i, recorded.computer, error) != OptionTaken::Taken)
            fail(EXIT_BAD_INPUT, path + ":1: the recorded options cannot be read: " +
                                     (error.empty() ? "\"" + showToken(words[static_cast<size_t>(i)]) + "\"" : error));
    }
    if (recorded.computer.tank && !recorded.computer.seed)
        fail(EXIT_BAD_INPUT, path + ":1: the recorded options name no --seed");
    for (size_t i = 1; i < words.size(); ++i) recorded.words += (i == 1 ? "" : " ") + words[i];
    return recorded;
}

bool sameComputer(const ComputerOptions& a, const ComputerOptions& b) {
    return a.tank == b.tank && (!a.tank || (a.level == b.level && a.seed == b.seed));
}

// A recording plays the match it was made of: the options of its first line
// stand when the command line gives none, and must agree with those it gives.
void takeRecordedOptions(Options& options, const RecordedOptions& recorded) {
    if (!recorded.present || options.online.role) return;
    if (!options.computer.tank && recorded.computer.tank) {
        options.computer = recorded.computer;
        std::fprintf(stderr, "korvastrum-replay: as %s was recorded: %s\n", options.script.c_str(),
                     recorded.words.c_str());
        return;
    }
    if (sameComputer(options.computer, recorded.computer)) return;
    fail(EXIT_BAD_INPUT, options.script + " was recorded " +
                             (recorded.computer.tank ? "with " + recorded.words
                                                     : std::string("by two players, without --computer")) +
                             ": leave the computer options out to replay that match");
}

// Everything the hooks of one run share.
struct Run {
    Script script;
    std::vector<Capture> captures;
    size_t sleeps = 0;      // sleepMs calls so far
    uint64_t presentations = 0;
    FrameTrace trace;
    Match match;
    ComputerPlayer computer;
    bool toldIgnored = false;
    SoundState sound;
};

Run run;

// Frames that cannot reach stdout are lost: that ends the run as a failure.
void checkOutput() {
    if (std::ferror(stdout) == 0) return;
    const int reason = errno;
    std::fprintf(stderr, "korvastrum-replay: cannot write the frames to standard output: %s\n",
                 std::strerror(reason));
    audioFile.discard();
    std::_Exit(EXIT_RUN_FAILED);
}

// The sound's file finished and what the mixer started said on stderr;
// a file that cannot be finished ends the run as a failure.
void finishAudio() {
    if (!audioFile.isOpen()) return;
    std::string error;
    if (!audioFile.finish(error)) fail(EXIT_RUN_FAILED, "cannot write " + audioPath + ": " + error);
    const SoundCounts& c = run.sound.counts;
    std::fprintf(stderr, "korvastrum-replay: sound shots=%u taken_back=%u left=%u tank_hits=%u bird_hits=%u round_ends=%u\n",
                 c.shots, c.takenBack, c.left, c.tankHits, c.birdHits, c.roundEnds);
}

// One tick of sound from the state shown, when --audio is given.
void soundOfTick(const PlayState& shown) {
    if (!audioFile.isOpen()) return;
    int16_t samples[SOUND_SAMPLES_PER_TICK];
    mixShownTick(run.sound, shown, samples);
    std::string error;
    if (!audioFile.write(samples, SOUND_SAMPLES_PER_TICK, error)) fail(EXIT_RUN_FAILED, "cannot write the sound: " + error);
}

[[noreturn]] void finishRun() {
    std::fflush(stdout);
    checkOutput();
    finishAudio();
    int status = 0;
    for (const Capture& capture : run.captures) {
        if (capture.written) continue;
        std::fprintf(stderr, "korvastrum-replay: presentation %llu never happened; %s not written\n",
                     static_cast<unsigned long long>(capture.presentation), capture.file.c_str());
        status = EXIT_RUN_FAILED;
    }
    releaseSprites(run.match.sprites);
    std::exit(status);
}

void holdTickKeys() {
    headlessSetInputs(run.script.inputsOf(run.sleeps));
}

void onSleep(int) {
    ++run.sleeps;
    if (run.sleeps >= run.script.ticks()) finishRun();
    holdTickKeys();
}

void onPresent(const uint32_t* pixels, int width, int height, int pitchPixels) {
    ++run.presentations;
    for (Capture& capture : run.captures) {
        if (capture.presentation != run.presentations) continue;
        std::string error;
        if (!writeRgbPng(capture.file.c_str(), pixels, width, height, pitchPixels, &error))
            fail(EXIT_RUN_FAILED, "cannot write " + capture.file + ": " + error);
        capture.written = true;
    }
}

// One frame's trace line; `tick` counted from 1.
void printFrame(long long tick, const PlayState& match, const std::optional<RoundOutcome>& outcome) {
    const std::string line = traceFrame(run.trace, tick, match, outcome);
    std::fwrite(line.data(), 1, line.size(), stdout);
    checkOutput();
}

void onFrameDone(const Match& match, const std::optional<RoundOutcome>& outcome) {
    printFrame(static_cast<long long>(run.sleeps + 1), match, outcome);
    soundOfTick(match);
}

// The computer's controls in place of the script's for its tank.
void computerControls(const Match& match, Controls& controls) {
    TankControls& controlled = controlsOf(controls, run.computer.tank);
    if (controlled != TankControls{} && !run.toldIgnored) {
        std::fprintf(stderr, "korvastrum-replay: the script's keys for the %s tank are ignored: the computer drives it\n",
                     std::string(tankName(run.computer.tank)).c_str());
        run.toldIgnored = true;
    }
    controlled = decide(run.computer, match);
}

#ifdef KORVASTRUM_ONLINE
// Every UDP datagram over IPv4 carries a 20-byte IP header and an 8-byte UDP
// header beyond what ENet counts.
constexpr uint64_t IP_UDP_HEADER_BYTES = 28;

// UDP datagrams and bytes each way, as ENet counts them (its own headers,
// acknowledgements and pings included).
struct WireCount {
    uint64_t sentPackets = 0, sentBytes = 0, receivedPackets = 0, receivedBytes = 0;

    WireCount operator-(const WireCount& o) const {
        return {sentPackets - o.sentPackets, sentBytes - o.sentBytes, receivedPackets - o.receivedPackets,
                receivedBytes - o.receivedBytes};
    }
};

WireCount wireCount(const EnetTransport& t) {
    return {t.udpPacketsSent(), t.udpBytesSent(), t.udpPacketsReceived(), t.udpBytesReceived()};
}

// What went over the wire each way, headers included, and over how long:
// "wire: sent N datagrams of B bytes, received M datagrams of C bytes (IP and
// UDP headers included) in S s of match".
std::string wireLine(const WireCount& count, double seconds) {
    const auto withHeaders = [](uint64_t packets, uint64_t bytes) {
        return std::to_string(packets) + " datagrams of " + std::to_string(bytes + packets * IP_UDP_HEADER_BYTES) +
               " bytes";
    };
    char span[32];
    std::snprintf(span, sizeof span, "%.3f", seconds);
    return "wire: sent " + withHeaders(count.sentPackets, count.sentBytes) + ", received " +
           withHeaders(count.receivedPackets, count.receivedBytes) + " (IP and UDP headers included) in " + span +
           " s of match";
}
#endif

// One side of an online match; ends the program.
[[noreturn]] void playOnlineSide(const Options& options) {
#ifndef KORVASTRUM_ONLINE
    (void)options;
    fail(EXIT_RUN_FAILED, "this build has no online play (it was built without ENet)");
#else
    static KeyRecord record;
    if (!options.record.empty()) {
        std::string error;
        if (!record.open(options.record, error)) fail(EXIT_RUN_FAILED, "cannot write " + options.record + ": " + error);
        record.comment("korvastrum-replay FILE");
    }
    const OnlineOptions& online = options.online;
    std::string error;
    // Through a page's room, or over ENet to an address.
    std::optional<RoomStart> room;
    std::unique_ptr<EnetTransport> enet;
    if (online.room && !(room = startInRoom(online, &error))) fail(EXIT_RUN_FAILED, error);
    if (!online.room) {
        enet = online.role == Role::Host ? EnetTransport::listen("", online.port, &error)
                                         : EnetTransport::connect(online.address, online.port, "", &error);
        if (!enet) fail(EXIT_RUN_FAILED, error);
    }
    Transport& transport = room ? *room->transport : *enet;
    const uint16_t port = enet && online.role == Role::Host ? enet->localPort() : online.port;
    const std::vector<std::string> addresses =
        enet && online.role == Role::Host ? EnetTransport::reachableAddresses() : std::vector<std::string>{};
    const auto wire = [&room, &enet] {
        if (room) {
            const RoomWire w = roomWire(*room);
            return WireCount{w.sentPackets, w.sentBytes, w.receivedPackets, w.receivedBytes};
        }
        return wireCount(*enet);
    };
    leaveOnStopSignals();

    useHeadlessScreen();
    headlessOnPresent(onPresent);
    if (!startUp(run.match, oneTankBinding(tankOfRole(*online.role)))) fail(EXIT_RUN_FAILED, "cannot open the headless screen");
    const auto say = [](const std::string& line) {
        std::fprintf(stderr, "korvastrum-replay: %s\n", line.c_str());
        std::fflush(stderr);
    };
    if (room) {
        for (const std::string& note : room->notes) say(note);
        say(room->line);
        // The link alone on its line, for programs.
        if (online.role == Role::Host) std::fprintf(stderr, "%s\n", room->link.c_str());
    } else {
        say(onlineStartLine(online, port, addresses));
        if (online.role == Role::Host) say(portLine(port));
    }

    size_t localTick = 0;
    // The wire's counters and the clock at the first tick: the match's
    // traffic is what went after it.
    std::chrono::steady_clock::time_point firstTick{};
    WireCount before;
    OnlineIo io;
    io.read = [&localTick, &firstTick, &before, &wire] {
        if (localTick == 0) {
            firstTick = std::chrono::steady_clock::now();
            before = wire();
        }
        const bool scripted = localTick < run.script.ticks();
        if (scripted) {
            headlessSetInputs(run.script.inputsOf(localTick++));
        } else {
            headlessSetInputs(std::vector<int>{});
        }
        Controls controls = readOnlineControls();
        controls.escape = controls.escape || !scripted || stopSignal() != 0;
        return controls;
    };
    io.leaving = [] { return stopSignal() != 0; };
    io.escapes = io.leaving;
    io.sleep = [&transport](int64_t us) { transport.waitForDatagram(us); };
    io.say = say;
    io.frame = [](Tick tick, const PlayState& state, const std::optional<RoundOutcome>& outcome) {
        printFrame(static_cast<long long>(tick) + 1, state, outcome);
        std::fflush(stdout);
        if (outcome) record.roundEnded(run.trace.round - 1, *outcome);
    };
    io.shown = soundOfTick;
    io.confirmed = [](Tick, const Controls& controls) {
        record.read(controls);
        record.tickDone();
    };
    if (room) followRoomLink(io, *room);
    // The match's watchers: its watch link alone on its line, as the room's.
    std::optional<RoomWatchers> watchers;
    if (room) {
        watchers.emplace(*room, online, run.match, [](const std::string& link) {
            std::fprintf(stderr, "%s\n", link.c_str());
            std::fflush(stderr);
        });
        watchers->follow(io);
    }
    SessionConfig config = onlineSessionConfig(*online.role, PROGRAM_VERSION, online.delay);
    if (options.dropLimitSeconds) config.dropLimitUs = static_cast<int64_t>(*options.dropLimitSeconds) * 1'000'000;
    OnlineResult result =
        playOnline(run.match, config, transport, io, room ? room->texts : onlineStartTexts(online, port, addresses));
    if (watchers) watchers->end(result);
    if (room) result = roomResult(*room, std::move(result), say);
    say("ticks played: " + std::to_string(result.ticks));
    if (localTick > 0)
        say(wireLine(wire() - before,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - firstTick).count()));
    if (room && localTick > 0) say(std::string("channel: ") + (roomWire(*room).relayed ? "relayed" : "direct"));
    if (enet && online.role == Role::Host)
        say("other peers refused: " + std::to_string(enet->peersRefused()) + " (last: " +
            describePeerRefusal(enet->lastPeerRefusal()) + "), their datagrams dropped: " +
            std::to_string(enet->strangerDatagrams()));
    if (!record.close()) fail(EXIT_RUN_FAILED, "cannot write " + options.record + ": the recording is incomplete");
    std::fflush(stdout);
    checkOutput();
    finishAudio();
    releaseSprites(run.match.sprites);
    endByStopSignal();
    std::exit(result.exitStatus);
#endif
}

// Watching a page's match: the trace of the confirmed ticks shown on
// stdout, the rest on stderr; ends the program.
[[noreturn]] void watchSide(const Options& options) {
#ifndef KORVASTRUM_ROOM_START
    (void)options;
    fail(EXIT_RUN_FAILED, "this build cannot watch a page's match");
#else
    useHeadlessScreen();
    headlessOnPresent(onPresent);
    if (!startUp(run.match)) fail(EXIT_RUN_FAILED, "cannot open the headless screen");
    WatchIo io;
    io.trace = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        checkOutput();
    };
    io.say = [](const std::string& line) {
        std::fprintf(stderr, "korvastrum-replay: %s\n", line.c_str());
        std::fflush(stderr);
    };
    leaveOnStopSignals();
    io.leaving = [] { return stopSignal() != 0; };
    const WatchResult result = watchMatch(options.watch, run.match, io);
    io.say("ticks shown: " + std::to_string(result.ticks));
    std::fflush(stdout);
    checkOutput();
    releaseSprites(run.match.sprites);
    endByStopSignal();
    std::exit(result.status);
#endif
}

}  // namespace

// What --help prints after "Usage: " and USAGE_LINES.
constexpr const char* HELP_TEXT =
    "Plays the game's round loop on a headless screen from a key script (one line\n"
    "per tick: the keys and pad buttons held during it) and prints one JSON line per frame.\n"
    "Run it in the folder that holds the seven sprite files.\n"
    "\n"
    "      --capture N FILE.png  write the N-th picture presented (from 1) as a PNG;\n"
    "                            may be given several times\n"
    "      --audio FILE.wav      write the sound of the frames played (online: of\n"
    "                            the ticks shown) as a 16-bit stereo WAV file\n"
    "      --computer [green|blue] --seed N [--level easy|normal|hard]\n"
    "                            the computer drives that tank (blue), as the game\n"
    "                            did with the same options; the script's keys for\n"
    "                            it are ignored. A recording of the game's names\n"
    "                            them in its first line: without them, those play\n"
    "                            (other ones are refused)\n"
    "      --host PORT | --join HOST:PORT\n"
    "                            play one side of an online match on the real\n"
    "                            clock, SCRIPT the local player's keys; prints\n"
    "                            the confirmed ticks (PORT 0: any free port);\n"
    "                            SIGINT, SIGTERM or SIGHUP leaves the match\n"
    "      --join LINK           the same in a page's room: LINK is the room's link\n"
    "                            (http(s)://HOST[:PORT]/...#room=CODE), as a\n"
    "                            browser opens it; plays blue\n"
    "      --room SITE_URL       make a room at the relay of the site whose page\n"
    "                            is at SITE_URL and play green in it; the room's\n"
    "                            link alone on a line of stderr\n"
    "      --delay N             online input delay in ticks, 0 to 8 (automatic)\n"
    "      --watch LINK          watch the match of a page's watch link\n"
    "                            (http(s)://HOST[:PORT]/...#watch=CODE), no SCRIPT:\n"
    "                            prints the trace of every confirmed tick shown,\n"
    "                            exits 0 at the match's end\n"
    "      --watch-delay S       watch S seconds late (0 to 600)\n"
    "      --record FILE         online: write the match as a replay script\n"
    "      --drop-limit S        online: how long to wait for a player who dropped\n"
    "                            before the match ends, 1 to 600 s (60)\n"
    "      --help                display this help and exit\n"
    "      --version             output version information and exit\n";

int main(int argc, char** argv) {
    if (const int status = answerInfoOption(argc, argv, "korvastrum-replay",
                                             (std::string("Usage: ") + USAGE_LINES + HELP_TEXT).c_str()); status >= 0) return status;
    // A closed reader of stdout is reported as a write error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    Options options = parseArguments(argc, argv);
    if (options.watch.link) {
        run.captures = options.captures;
        watchSide(options);
    }
    const std::string text = readScriptFile(options.script);
    takeRecordedOptions(options, recordedOptions(options.script, text));
    checkSeedGiven(options);
    run.script = parseScript(options.script, text);
    run.captures = options.captures;
    if (!options.audio.empty()) {
        std::string error;
        if (!audioFile.open(options.audio, SOUND_RATE, SOUND_CHANNELS, error))
            fail(EXIT_RUN_FAILED, "cannot write " + options.audio + ": " + error);
        audioPath = options.audio;
    }
    if (options.online.role) playOnlineSide(options);

    useHeadlessScreen();
    holdTickKeys();
    headlessOnSleep(onSleep);
    headlessOnPresent(onPresent);
    if (!startUp(run.match)) fail(EXIT_RUN_FAILED, "cannot open the headless screen");
    holdTickKeys();

    ControlSource source;
    if (options.computer.tank) {
        run.computer = makeComputer(*options.computer.tank, options.computer.level, *options.computer.seed);
        source = computerControls;
    }
    playRounds(run.match, FrameObserver{onFrameDone}, source);
    finishRun();
}
