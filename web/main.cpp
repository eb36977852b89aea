// Korvastrum in a browser: the same program as the desktop game, drawn on the
// page's <canvas id="screen">.
//
// Opens the screen on the canvas, loads the seven sprite files (embedded in
// the build, at the working directory's place) and plays rounds until ESC is
// held at the start of a frame; then the program ends with status 0 and the
// page learns of it through the module's onExit. The page keeps none of the
// game's keys for itself while it runs: the tank keys, ESC and SPACE. When
// the canvas is missing it says why on stderr (the browser's console) and
// ends with status 1.
//
// The page may hand it the desktop game's computer options (--computer
// [green|blue], --level, --seed; game/computer_options.h): the computer then
// drives that tank, every key set and pad the other, and the page's title
// says whose is which. Without --seed the seed comes from the clock and is
// printed on stdout (the console's log). Options that do not go together are
// said on stderr and end the program with status 2.
//
// Online (--online host|guest ROOM RELAY_URL ICE_SERVERS, from the page's
// link): one match against the page that shares ROOM, met through the relay
// at RELAY_URL (ws:// or wss://) over the browser transport, with
// ICE_SERVERS (JSON, RTCPeerConnection's) for the connection; the host plays
// green, the guest blue, every key set and pad steering the local tank. The
// page hears of it through the module's callbacks, each only when set:
// onOnlineState({state, reason, refusal}) with state "waiting",
// "connecting", "playing", "reconnecting" (the other page is gone: no ticks
// until it is back) or "ended", said once each time it changes, and
// with "ended" the end's name as reason: the session's (endReasonName:
// localLeft, peerLeft, peerSilent, noAnswer, desync, versionMismatch) or the
// link's, which end the wait before the match (relayUnreachable,
// relayClosed, roomRefused with the relay's refusal's name as refusal,
// roomIdle, peerLeftEarly, iceFailed; net/web_transport.h). At the end
// onOnlineEnd({status, reason, refusal, line, ticks, bytesSent,
// bytesReceived, recording}), line being the end in English for the
// console and recording the confirmed ticks as a korvastrum-replay script,
// as the desktop's --record writes it. Module.onlineTick is the tick the screen shows (from 0; -1
// before the match), Module.onlineConfirmed the ticks confirmed so far.
// onTraceLine(line) hears every frame of every confirmed tick, in order, as
// the line the replay tool prints for that frame when it replays the
// recording (game/frame_trace.h, without its newline). The program then
// ends with the match's status (game/online.h). The host feeds the match's
// watchers through the relay (web/watch.h); both pages hear the match's
// watch code through onWatchCode(code) once the channel is open.
//
// A reload comes back into its match: the page keeps what onRelaySeat(token)
// and onKeep({version, secret, local, remote}: the secret once, then the
// inputs added, in hex) hand it, and gives it back after the reload as
// --resume SEAT VERSION SECRET LOCAL REMOTE; the program rebuilds the match
// from it (SessionConfig::resume), its trace and recording from tick 0, and
// rejoins. Kept data of another version, or damaged, is said on stderr and
// left out.
//
// Watching (--watch CODE RELAY_URL DELAY_MS, from a watch link): the match
// at that watch code shown as it is played, steered by no key (web/watch.h).
//
// Sound plays through Web Audio (gfx/web_audio.h) from the player's first
// key or click on; Module.soundMuted (the page's button) and the M key turn
// it off and on, Module.onSoundMuted(muted) hearing of M.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/computer.h"
#include "game/computer_options.h"
#include "game/frame_loop.h"
#include "game/frame_trace.h"
#include "game/key_record.h"
#include "game/online.h"
#include "game/playfield.h"
#include "game/sound_player.h"
#include "gfx/screen.h"
#include "gfx/web_audio.h"
#include "gfx/web_backend.h"
#include "net/web_transport.h"
#include "page_hooks.h"
#include "program_info.h"
#include "watch.h"


namespace {

constexpr const char* RECORDING_FILE = "/online.keys";

struct WebOnline {
    Role role = Role::Host;
    WebLinkConfig link;
    std::optional<SessionResume> resume;  // a reloaded page's match
};

// Hex digits to bytes; false on an odd length or a character that is none.
bool fromHex(const std::string& hex, std::vector<uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (char c : hex.substr(i, 2)) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::string toHex(const uint8_t* bytes, size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 15];
    }
    return hex;
}

// The match a reloaded page kept (--resume SEAT VERSION SECRET LOCAL REMOTE:
// the relay's seat token, the program's version then, the secret and both
// players' inputs in hex); why it cannot be taken up, or "" when it can.
std::string takeResume(char** kept, WebOnline& online) {
    if (std::string(kept[1]) != PROGRAM_VERSION) return "it was played by another version";
    SessionResume resume;
    std::vector<uint8_t> secret;
    if (!fromHex(kept[2], secret) || secret.size() != resume.secret.size() || !fromHex(kept[3], resume.local) ||
        !fromHex(kept[4], resume.remote) || std::string(kept[0]).empty())
        return "it is damaged";
    std::copy(secret.begin(), secret.end(), resume.secret.begin());
    if (const char* problem = resumeProblem(resume)) return problem;
    online.resume = std::move(resume);
    online.link.seat = kept[0];
    return "";
}

// --online host|guest ROOM RELAY_URL ICE_SERVERS [--resume ...], or nothing
// when argv does not start with --online.
std::optional<WebOnline> parseOnline(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "--online") return std::nullopt;
    const std::string role = argc > 2 ? argv[2] : "";
    const bool resuming = argc == 12 && std::string(argv[6]) == "--resume";
    if ((argc != 6 && !resuming) || (role != "host" && role != "guest")) {
        std::fprintf(stderr, "korvastrum: usage: --online host|guest ROOM RELAY_URL ICE_SERVERS "
                             "[--resume SEAT VERSION SECRET LOCAL REMOTE]\n");
        std::exit(2);
    }
    WebOnline online;
    online.role = role == "host" ? Role::Host : Role::Join;
    online.link = WebLinkConfig{argv[4], argv[3], online.role == Role::Host, argv[5], ""};
    if (resuming) {
        const std::string problem = takeResume(argv + 7, online);
        if (!problem.empty())
            std::fprintf(stderr, "korvastrum: the match kept in this tab cannot be taken up: %s\n", problem.c_str());
    }
    return online;
}

// What the page keeps of the match in its tab (onKeep): the version and the
// secret once, then the inputs added since the last call, in hex.
void keepForReload(const Session& session) {
    static Tick local = 0, remote = 0;
    static bool secretKept = false;
    std::string json;
    std::array<uint8_t, SECRET_BYTES> secret{};
    if (!secretKept && session.keptSecret(&secret)) {
        json += ",\"version\":" + quoted(PROGRAM_VERSION) + ",\"secret\":\"" + toHex(secret.data(), secret.size()) + "\"";
        secretKept = true;
    }
    std::vector<uint8_t> inputs;
    for (; local < session.localInputCount(); ++local) inputs.push_back(session.localInputAt(local));
    if (!inputs.empty()) json += ",\"local\":\"" + toHex(inputs.data(), inputs.size()) + "\"";
    inputs.clear();
    for (; remote < session.remoteInputCount(); ++remote) inputs.push_back(session.remoteInputAt(remote));
    if (!inputs.empty()) json += ",\"remote\":\"" + toHex(inputs.data(), inputs.size()) + "\"";
    if (!json.empty()) callPageHook("onKeep", "{" + json.substr(1) + "}");
}

// The ends the session does not know: the link's (net/web_transport.h),
// which end the wait before the match, as the page names them. A channel
// that closes before the match is the other page gone.
std::string linkEnd(const WebTransport& transport) {
    const std::string reason = transport.closeReason();
    return reason == "channelClosed" || reason == "closed" ? "peerLeftEarly" : reason;
}

std::string readRecording() {
    std::string text;
    if (std::FILE* file = std::fopen(RECORDING_FILE, "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

// The online match; the status to end with.
int playWebOnline(const WebOnline& online) {
    const Tank local = tankOfRole(online.role);
    const std::vector<BoundInput> binding = oneTankBinding(local);
    installScreenBackend(makeWebBackend("#screen", boundKeys(binding)));
    static Match match;
    if (!startUp(match, binding, onlineWindowTitle(local))) {
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n", screenOpenError());
        return 1;
    }
    static KeyRecord record;
    std::string error;
    if (!record.open(RECORDING_FILE, error)) std::fprintf(stderr, "korvastrum: no recording: %s\n", error.c_str());
    record.comment("korvastrum-replay FILE");

    setPageValue("onlineTick", -1);
    setPageValue("onlineConfirmed", 0);
    static SoundPlayer sound(makeWebAudio(), false);
    static WebTransport transport(online.link);
    // The state the page was told last: waiting, connecting, playing.
    static std::string told;
    // The link's end that ended the wait for the match ("" while none did).
    static std::string linkEnded;
    static Tick shown = 0;
    // A rebuilt match goes on from the ticks both sides held.
    if (online.resume) shown = static_cast<Tick>(std::min(online.resume->local.size(), online.resume->remote.size()));
    static FrameTrace trace;
    // The host's watchers follow the confirmed ticks (the guest's feed sends nothing).
    static WatchFeed watchers = hostWatchFeed(transport, match);
    OnlineIo io;
    io.shown = [](const PlayState& state) { sound.tick(state); };
    io.read = [] {
        if (told != "playing") tellState("playing");
        if (told != "playing" && told != "reconnecting") transport.matchRuns();
        told = "playing";
        setPageValue("onlineTick", static_cast<double>(shown++));
        return readOnlineControls();
    };
    // Before the match: ESC, or the link closed (nothing can reach the
    // other page any more), which the page hears of at once.
    io.leaving = [] {
        if (linkEnded.empty() && transport.state() == WebLinkState::Closed) {
            linkEnded = linkEnd(transport);
            tellState("ended", linkEnded, transport.relayRefusal());
        }
        return !linkEnded.empty() || readRoundEndControls().escape;
    };
    // While the other page is gone: ESC (a closed channel is such a drop).
    io.escapes = [] { return readRoundEndControls().escape; };
    io.sleep = [](int64_t us) {
        const WebLinkState state = transport.state();
        // Playing is told with the match's first tick; until then an open
        // channel is still connecting.
        const std::string now = state == WebLinkState::Waiting ? "waiting" : "connecting";
        if (state != WebLinkState::Closed && told != "playing" && told != "reconnecting" && told != now &&
            linkEnded.empty()) {
            told = now;
            tellState(now.c_str());
        }
        // Datagrams are delivered only while the page has control: the
        // sleep lasts until the tick is due, and one that arrives (or the
        // link opening or closing) ends it at once (gfx/web_backend.h).
        sleepMs(static_cast<int>(std::max<int64_t>((us + 999) / 1000, 0)));
    };
    io.say = [](const std::string& line) { std::printf("korvastrum: %s\n", line.c_str()); };
    io.sayEnd = [](EndReason reason, const std::string& line) {
        // A wait that the link ended is no leaving of the player's: its own
        // line is said after the match.
        if (!linkEnded.empty() && reason == EndReason::LocalLeft) return;
        std::printf("korvastrum: %s\n", line.c_str());
    };
    io.frame = [](Tick tick, const PlayState& state, const std::optional<RoundOutcome>& outcome) {
        std::string line = traceFrame(trace, static_cast<long long>(tick) + 1, state, outcome);
        line.pop_back();
        callPageHook("onTraceLine", quoted(line));
        if (outcome) record.roundEnded(trace.round - 1, *outcome);
    };
    io.confirmed = [](Tick tick, const Controls& controls) {
        record.read(controls);
        record.tickDone();
        watchers.confirmed(tick, controls, trace, transport.watchersArrived() > 0);
        setPageValue("onlineConfirmed", static_cast<double>(tick + 1));
    };
    // While the other player is gone the page says so (and keeps the match
    // for a reload of its own).
    io.watch = [](const Session& session) {
        if (session.state() == SessionState::Reconnecting && told != "reconnecting") {
            told = "reconnecting";
            tellState("reconnecting");
        }
        if (session.state() == SessionState::Running || session.state() == SessionState::Reconnecting)
            keepForReload(session);
    };
    OnlineTexts texts{"Cekam drugog igraca...", "Povezujem se s drugim igracem..."};
    SessionConfig config = onlineSessionConfig(online.role, PROGRAM_VERSION);
    config.resume = online.resume;
    const OnlineResult result = playOnline(match, config, transport, io, texts);
    const bool recorded = record.close();
    // The end's name: the link's when it ended the wait; when the host never
    // answered because the two pages never met, what stood between them
    // (the other page hears that this one gave up); else the session's.
    const bool toldEnd = !linkEnded.empty();
    std::string reason = linkEnded;
    if (reason.empty() && result.reason == EndReason::NoAnswer && transport.state() != WebLinkState::Open) {
        reason = transport.state() == WebLinkState::Waiting ? "relayUnreachable" : "iceFailed";
        transport.giveUp(reason.c_str());
    }
    int status = result.exitStatus;
    std::string line = result.line;
    if (!reason.empty()) {
        status = 1;
        const OnlineEndWords words = linkEndWords(reason);
        line = words.line;
        std::printf("korvastrum: %s\n", line.c_str());
        drawMessageScreen(words.screenText);
    } else {
        reason = endReasonName(result.reason);
    }
    watchers.end(reason);
    const std::string refusal = transport.relayRefusal();
    transport.matchOver();
    if (!toldEnd) tellState("ended", reason, refusal);
    const std::string recording = recorded ? readRecording() : "";
    callPageHook("onOnlineEnd", "{\"status\":" + std::to_string(status) + ",\"reason\":" + quoted(reason) +
                                    ",\"refusal\":" + quoted(refusal) + ",\"line\":" + quoted(line) +
                                    ",\"ticks\":" + std::to_string(result.ticks) +
                                    ",\"bytesSent\":" + std::to_string(transport.bytesSent()) +
                                    ",\"bytesReceived\":" + std::to_string(transport.bytesReceived()) +
                                    ",\"recording\":" + quoted(recording) + "}");
    releaseSprites(match.sprites);
    closeScreen();
    return status;
}

ComputerOptions parseArguments(int argc, char** argv) {
    ComputerOptions options;
    std::string error;
    for (int i = 1; i < argc && error.empty(); ++i) {
        if (takeComputerOption(argc, argv, i, options, error) == OptionTaken::NotOurs)
            error = "unknown argument \"" + std::string(argv[i]) + "\"";
    }
    if (error.empty()) error = checkComputerOptions(options);
    if (!error.empty()) {
        std::fprintf(stderr, "korvastrum: %s\n", error.c_str());
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<WebOnline> online = parseOnline(argc, argv)) return playWebOnline(*online);
    if (const std::optional<WebWatch> watch = parseWatch(argc, argv)) return playWebWatch(*watch);
    const ComputerOptions options = parseArguments(argc, argv);
    static ComputerPlayer computer;
    std::vector<BoundInput> binding = twoPlayerBinding();
    std::string title = WINDOW_TITLE;
    ControlSource source;
    if (options.tank) {
        uint64_t clock = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        const uint64_t seed = options.seed ? *options.seed : nextRandom(clock);
        if (!options.seed) std::printf("korvastrum: the computer plays with --seed %llu\n", static_cast<unsigned long long>(seed));
        ComputerGame game = setUpComputerGame(computer, *options.tank, options.level, seed);
        binding = std::move(game.binding);
        title = std::move(game.title);
        source = std::move(game.source);
    }
    installScreenBackend(makeWebBackend("#screen", boundKeys(binding)));
    static Match match;
    if (!startUp(match, binding, title)) {
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n", screenOpenError());
        std::exit(1);
    }
    static SoundPlayer sound(makeWebAudio(), false);
    FrameObserver observer;
    observer.tickDone = [] { sound.tick(match); };
    playRounds(match, observer, source);
    shutDown(match.sprites);
}
