// Korvastrum: two tanks, one keyboard, one bird to spare.
//
// Without arguments: settles the sprite folder (the working folder when it
// holds all seven sprite files, else the installed data folder beside the
// game; where neither does, one line on stderr says what is missing), opens
// the screen, loads the sprites and plays rounds until ESC is held at the
// start of a frame; then ends with status 0. When no screen can be opened at
// all it says why on stderr and ends with status 1.
//
// --computer [green|blue] [--level easy|normal|hard] [--seed N]: the
// computer drives that tank (blue) at that level (normal), and every key set
// and pad steers the other one; the window title says which is whose. Its
// generator is seeded with N, or from the clock, and then the seed is
// printed on stderr, so that the game can be replayed.
// --record FILE: the keys of every tick as a replay script (game/key_record.h),
// its first line a comment with the replay tool's options; a file that
// cannot be written is said on stderr and ends the game with status 1,
// before the screen opens or when the game ends.
//
// --host [PORT] | --join HOST[:PORT] [--delay N]: online play, one tank on
// each machine (game/online.h, game/online_options.h): the host waits on UDP
// port PORT (41975) and plays green, the joiner plays blue; every key set and
// pad steers the local tank. The screen and stdout say what happens (the
// host's the addresses to join him at); the game ends with status 0 when
// either player leaves, 3 when the two games went apart, 1 when the
// connection was lost, never made, refused by a host already playing, or
// the versions differ (the screen says why, until SPACE, ESC or 4 s). A port
// that cannot be bound or a host that cannot be resolved is said on stderr,
// status 1. SIGINT, SIGTERM and SIGHUP leave the match as ESC does, and the display
// going away sends the other side a last goodbye, so that either way the
// other player is told at once that this one left. Online and against the
// computer, the waiting screen and the first second of play (until the
// player's tank leaves its place) say which tank is the player's, on the
// screen only: recordings do not see it.
// --record then writes the confirmed ticks, the same file on both machines.
// --join LINK | --room SITE_URL [--delay N]: the same in a page's room
// (game/room_start.h), against a page or another desktop: --room makes the
// room at the site's relay and shows its link on the screen and alone on a
// line of stdout; --join LINK joins a link's room. The screen and stdout say
// why a link that could not be made ended (status 1). Once the match runs,
// its watch link goes alone on a line of stdout (the host makes it; the
// guest hears it from the host).
// --watch LINK [--watch-delay S]: watch the match of a page's watch link
// (game/watch_start.h) in the window, keys steering nothing, ESC leaving;
// stdout says how it ended. Status 0 when the match's end was shown (or the
// watcher left), 1 when the watch ended before it.
//
// Sound (game/sound.h) plays on the default audio device; M turns it off
// and on, in play and on the round-end screen. --mute starts with it off.
// stdout says how it stands after every M ("korvastrum: sound on", "...
// muted"). Where no device can be opened the game
// plays silently and, unless --mute was given, says so on stderr in one line
// of its own ("korvastrum: sound is off: REASON"); the audio libraries' own
// messages never reach stderr.
//
// --help and --version print their text on stdout and end with status 0 (1
// when stdout cannot be written); any other argument, or options that do not
// go together, print the usage on stderr and end with status 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "game/computer.h"
#include "game/computer_options.h"
#include "game/frame_loop.h"
#include "game/key_record.h"
#include "game/online.h"
#include "game/online_options.h"
#include "game/playfield.h"
#include "game/room_start.h"
#include "game/watch_start.h"
#include "game/round_end.h"
#include "game/sound_player.h"
#include "game/sprite_folder.h"
#include "gfx/screen.h"
#include "gfx/sdl_audio.h"
#include "gfx/sdl_backend.h"
#include "program_info.h"
#ifdef KORVASTRUM_ONLINE
#include "net/enet_transport.h"
#endif

namespace {

constexpr int END_TEXT_MS = 4000;

constexpr const char* USAGE =
    "Usage: korvastrum [--record FILE] [--mute]\n"
    "       korvastrum --computer [green|blue] [--level easy|normal|hard] [--seed N] [--record FILE] [--mute]\n"
    "       korvastrum (--host [PORT] | --join HOST[:PORT]) [--delay N] [--record FILE] [--mute]\n"
    "       korvastrum (--room SITE_URL | --join LINK) [--delay N] [--record FILE] [--mute]\n"
    "       korvastrum --watch LINK [--watch-delay S] [--mute]\n"
    "       korvastrum --help | --version\n";

// What --help prints after USAGE.
constexpr const char* HELP_TEXT =
    "A tank duel for two players at one keyboard: shoot the other tank, spare the bird.\n"
    "\n"
    "  Green tank   cursor left/right turn, up speeds up, down brakes, Ctrl fires\n"
    "  Blue tank    D/G turn, R speeds up, F brakes, A fires\n"
    "  SPACE starts the next round, ESC ends the game, M turns the sound off and on,\n"
    "  Alt+Enter switches between full screen and a window.\n"
    "  Gamepads     the first plays green, the second blue: d-pad or left stick turn,\n"
    "               speed up and brake (the triggers too), A or right shoulder fires,\n"
    "               Start starts the next round, Back with Start ends the game\n"
    "\n"
    "Alone, play against the computer: --computer drives the blue tank (or the\n"
    "one named) and you drive the other with either key set or any gamepad.\n"
    "\n"
    "Online, each on his own machine: one player hosts (--host, green) and the\n"
    "other joins him (--join, blue); each drives his tank with either key set or\n"
    "any gamepad. The host's screen shows the addresses to join; from outside his\n"
    "network his router must forward UDP port 41975 (or PORT) to him.\n"
    "\n"
    "With a friend in a browser, or across home routers: --join LINK joins the\n"
    "room of the link a friend's page shows (blue), and --room SITE_URL makes a\n"
    "room at the site where the game's page is served (green) and shows its link,\n"
    "for the friend to open in a browser or to give to --join; no router needs\n"
    "a forwarded port.\n"
    "\n"
    "The seven sprite files are read from the current folder when all of them are\n"
    "there, else from the game's installed data folder.\n"
    "\n"
    "Any game (two players, against the computer, online):\n"
    "      --record FILE            write the keys played as a korvastrum-replay script\n"
    "                               (status 1 when FILE cannot be written)\n"
    "      --mute                   start with the sound off (M turns it on)\n"
    "Against the computer:\n"
    "      --computer [green|blue]  the computer drives that tank (blue)\n"
    "      --level easy|normal|hard how well it plays (normal)\n"
    "      --seed N                 its random choices' seed (else from the clock;\n"
    "                               the game prints the one it used)\n"
    "Online:\n"
    "      --host [PORT]            host a match on UDP port PORT (41975; 0 takes any\n"
    "                               free port, which the game then says)\n"
    "      --join HOST[:PORT]       join the match hosted at HOST (a name or an IPv4\n"
    "                               address)\n"
    "      --join LINK              join the room of a page's link\n"
    "                               (http(s)://HOST[:PORT]/...#room=CODE)\n"
    "      --room SITE_URL          make a room at the site of the game's page at\n"
    "                               SITE_URL (http(s)://HOST[:PORT]/...) and show its link\n"
    "      --delay N                input delay in ticks, 0 to 8 (automatic)\n"
    "Watching:\n"
    "      --watch LINK             watch the match of a page's watch link\n"
    "                               (http(s)://HOST[:PORT]/...#watch=CODE); ESC leaves\n"
    "      --watch-delay S          watch it S seconds late (0 to 600)\n"
    "Information:\n"
    "      --help                   display this help and exit\n"
    "      --version                output version information and exit\n";

struct GameOptions {
    ComputerOptions computer;
    OnlineOptions online;
    WatchOptions watch;
    std::string record;
    bool recordGiven = false;
    bool mute = false;
};

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "korvastrum: %s\n%s", why.c_str(), USAGE);
    std::exit(2);
}

GameOptions parseArguments(int argc, char** argv) {
    GameOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        const OptionTaken taken = takeComputerOption(argc, argv, i, options.computer, error);
        if (taken == OptionTaken::Taken) continue;
        if (taken == OptionTaken::Bad) refuse(error);
        const OptionTaken online = takeOnlineOption(argc, argv, i, options.online, error);
        if (online == OptionTaken::Taken) continue;
        if (online == OptionTaken::Bad) refuse(error);
        const OptionTaken watch = takeWatchOption(argc, argv, i, options.watch, error);
        if (watch == OptionTaken::Taken) continue;
        if (watch == OptionTaken::Bad) refuse(error);
        const std::string arg = argv[i];
        if (arg == "--record") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') refuse("--record needs a file name");
            if (options.recordGiven) refuse("--record is given twice");
            options.record = argv[++i];
            options.recordGiven = true;
            continue;
        }
        if (arg == "--mute") {
            options.mute = true;
            continue;
        }
        refuse("unknown argument \"" + arg + "\"");
    }
    if (const std::string why = checkComputerOptions(options.computer); !why.empty()) refuse(why);
    if (const std::string why = checkOnlineOptions(options.online); !why.empty()) refuse(why);
    if (options.online.role && options.computer.tank) refuse("--computer does not go with --host, --join or --room");
    if (const std::string why = checkWatchOptions(options.watch, options.online); !why.empty()) refuse(why);
    if (options.watch.link && (options.computer.tank || options.recordGiven))
        refuse("--watch does not go with --computer or --record");
    return options;
}

uint64_t clockSeed() {
    uint64_t state = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return nextRandom(state);
}

// The first second of play, until the player's tank leaves its starting
// place: "Ti si zeleni tenk." over it, in its colour with a white copy one
// pixel to its left, as the round's end is written.
constexpr int WHOSE_TANK_TICKS = 34;

bool atItsStart(Tank tank, const TankState& t) {
    return tank == Tank::Green
               ? t.x == GREEN_START_X && t.y == GREEN_START_Y && t.heading == GREEN_START_HEADING
               : t.x == BLUE_START_X && t.y == BLUE_START_Y && t.heading == BLUE_START_HEADING;
}

void drawWhoseTank(Tank local, const PlayState& state, long long tick) {
    const TankState& tank = local == Tank::Green ? state.green : state.blue;
    if (tick >= WHOSE_TANK_TICKS || !atItsStart(local, tank)) return;
    const std::string text = whoseTankText(local);
    const double width = static_cast<double>(text.size() * TEXT_CELL_WIDTH);
    const double x = std::clamp(tank.x + 24 - width / 2, 2.0, SCREEN_WIDTH - 2 - width);
    const double y = std::max(tank.y - 6, 2.0);
    drawText(static_cast<float>(x - 1), static_cast<float>(y), text, WHITE);
    drawText(static_cast<float>(x), static_cast<float>(y), text,
             local == Tank::Green ? GREEN_WINNER_COLOUR : BLUE_WINNER_COLOUR);
}

void say(const std::string& line) {
    std::printf("korvastrum: %s\n", line.c_str());
    std::fflush(stdout);
}

// The sound, once the screen is open; where no device could be opened
// (unless the player asked for no sound) why, on stderr.
SoundPlayer& startSound(bool mute) {
    static SoundPlayer player(makeSdlAudio(), mute);
    if (player.mode() == SoundMode::NoDevice && !mute)
        std::fprintf(stderr, "korvastrum: sound is off: %s\n", player.openError().c_str());
    return player;
}

// One tick shown to the sound; a change of its mode (M) said on stdout.
void soundOfTick(SoundPlayer& player, const PlayState& shown) {
    const SoundMode before = player.mode();
    player.tick(shown);
    if (player.mode() != before) say(std::string("sound ") + soundModeName(player.mode()));
}

// The online match, on a screen of its own; the status to end with.
int playOnlineGame(const GameOptions& options, KeyRecord& record) {
#ifndef KORVASTRUM_ONLINE
    (void)options;
    (void)record;
    std::fprintf(stderr, "korvastrum: this build has no online play (it was built without ENet)\n");
    return 1;
#else
    const OnlineOptions& online = options.online;
    std::string error;
    // Through a page's room, or over ENet to an address.
    std::optional<RoomStart> room;
    std::unique_ptr<EnetTransport> enet;
    if (online.room && !(room = startInRoom(online, &error))) {
        std::fprintf(stderr, "korvastrum: %s\n", error.c_str());
        return 1;
    }
    if (!online.room) {
        enet = online.role == Role::Host ? EnetTransport::listen("", online.port, &error)
                                         : EnetTransport::connect(online.address, online.port, "", &error);
        if (!enet) {
            std::fprintf(stderr, "korvastrum: %s\n", error.c_str());
            return 1;
        }
    }
    Transport& transport = room ? *room->transport : *enet;
    const uint16_t port = enet && online.role == Role::Host ? enet->localPort() : online.port;
    const Tank local = tankOfRole(*online.role);
    const std::vector<std::string> addresses =
        enet && online.role == Role::Host ? EnetTransport::reachableAddresses() : std::vector<std::string>{};
    leaveOnStopSignals();
    setLostDisplayWords(leaveOnlineMatchAtOnce);

    installScreenBackend(makeSdlBackend());
    static Match match;
    if (!startUp(match, oneTankBinding(local), onlineWindowTitle(local))) {
        const char* reason = screenOpenError();
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n",
                     reason != nullptr && reason[0] != '\0' ? reason : "no display could be used");
        return 1;
    }
    if (room) {
        for (const std::string& note : room->notes) std::fprintf(stderr, "korvastrum: %s\n", note.c_str());
        say(room->line);
        if (online.role == Role::Host) {
            std::printf("%s\n", room->link.c_str());
            std::fflush(stdout);
        }
    } else {
        say(onlineStartLine(online, port, addresses));
        if (online.role == Role::Host) say(portLine(port));
    }
    SoundPlayer& sound = startSound(options.mute);

    long long round = 1;
    OnlineIo io;
    io.shown = [&sound](const PlayState& shown) { soundOfTick(sound, shown); };
    io.read = [] {
        Controls controls = readOnlineControls();
        controls.escape = controls.escape || stopSignal() != 0;
        return controls;
    };
    io.leaving = [] { return readRoundEndControls().escape || stopSignal() != 0; };
    io.escapes = io.leaving;
    io.overlay = [local](Tick tick, const PlayState& shown) { drawWhoseTank(local, shown, tick); };
    // On the socket, back when a datagram comes; the window serviced after
    // every wait (at least once a tick).
    io.sleep = [&transport](int64_t us) {
        transport.waitForDatagram(us);
        sleepMs(0);
    };
    io.say = say;
    if (options.recordGiven) {
        io.frame = [&round, &record](Tick, const PlayState&, const std::optional<RoundOutcome>& outcome) {
            if (outcome) record.roundEnded(round++, *outcome);
        };
        io.confirmed = [&record](Tick, const Controls& controls) {
            record.read(controls);
            record.tickDone();
        };
    }
    if (room) followRoomLink(io, *room);
    // The match's watchers: its watch link alone on its line, as the room's.
    std::optional<RoomWatchers> watchers;
    if (room) {
        watchers.emplace(*room, online, match, [](const std::string& link) {
            std::printf("%s\n", link.c_str());
            std::fflush(stdout);
        });
        watchers->follow(io);
    }
    OnlineResult result =
        playOnline(match, onlineSessionConfig(*online.role, PROGRAM_VERSION, online.delay), transport, io,
                   room ? room->texts : onlineStartTexts(online, port, addresses));
    if (watchers) watchers->end(result);
    if (room) result = roomResult(*room, std::move(result), say);
    // The session has said what it had to.
    setLostDisplayWords(nullptr);
    // The end's words stay until SPACE, ESC or a few seconds.
    if (!result.screenText.empty()) {
        for (int waited = 0; waited < END_TEXT_MS; waited += ROUND_END_POLL_MS) {
            const Controls controls = readRoundEndControls();
            if (controls.escape || controls.space || stopSignal() != 0) break;
            sleepMs(ROUND_END_POLL_MS);
        }
    }
    int status = result.exitStatus;
    if (!record.close()) {
        std::fprintf(stderr, "korvastrum: cannot write %s: the recording is incomplete\n", options.record.c_str());
        status = status == 0 ? 1 : status;
    }
    releaseSprites(match.sprites);
    closeScreen();
    endByStopSignal();
    return status;
#endif
}

// Watching a page's match in a window of its own; the status to end with.
int watchGame(const GameOptions& options) {
    leaveOnStopSignals();
    installScreenBackend(makeSdlBackend());
    static Match match;
    if (!startUp(match, sharedKeysBinding(), "Korvastrum - DEATHMATCH | gledas utakmicu")) {
        const char* reason = screenOpenError();
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n",
                     reason != nullptr && reason[0] != '\0' ? reason : "no display could be used");
        return 1;
    }
    SoundPlayer& sound = startSound(options.mute);
    WatchIo io;
    io.trace = [&sound](const std::string&) { soundOfTick(sound, match); };
    io.say = say;
    io.leaving = [] { return readRoundEndControls().escape || stopSignal() != 0; };
    io.serviced = [] { sleepMs(0); };
    const WatchResult result = watchMatch(options.watch, match, io);
    // The end's words stay until SPACE, ESC or a few seconds.
    for (int waited = 0; result.reason != "left" && waited < END_TEXT_MS; waited += ROUND_END_POLL_MS) {
        const Controls controls = readRoundEndControls();
        if (controls.escape || controls.space || stopSignal() != 0) break;
        sleepMs(ROUND_END_POLL_MS);
    }
    releaseSprites(match.sprites);
    closeScreen();
    endByStopSignal();
    return result.status;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = answerInfoOption(argc, argv, "korvastrum", (std::string(USAGE) + HELP_TEXT).c_str()); status >= 0) return status;
    GameOptions options = parseArguments(argc, argv);

    const std::filesystem::path installed = executableFolder(argv[0]);
    const SpriteFolder sprites =
        settleSpriteFolder(installed.empty() ? installed : (installed / DATA_FROM_GAME).lexically_normal());
    if (!sprites.problem.empty()) std::fprintf(stderr, "korvastrum: %s\n", sprites.problem.c_str());

    static KeyRecord record;
    if (options.recordGiven) {
        std::string error;
        if (!record.open(options.record, error)) {
            std::fprintf(stderr, "korvastrum: cannot write %s: %s\n", options.record.c_str(), error.c_str());
            return 1;
        }
    }

    if (options.watch.link) return watchGame(options);
    if (options.online.role) {
        record.comment("korvastrum-replay FILE");
        return playOnlineGame(options, record);
    }

    static ComputerPlayer computer;
    std::vector<BoundInput> binding = twoPlayerBinding();
    std::string title = WINDOW_TITLE;
    ControlSource source;
    std::string replayOptions;
    if (const std::optional<Tank> tank = options.computer.tank) {
        const uint64_t seed = options.computer.seed ? *options.computer.seed : clockSeed();
        if (!options.computer.seed)
            std::fprintf(stderr, "korvastrum: the computer plays with --seed %llu\n",
                         static_cast<unsigned long long>(seed));
        ComputerGame game = setUpComputerGame(computer, *tank, options.computer.level, seed);
        binding = std::move(game.binding);
        title = std::move(game.title);
        source = std::move(game.source);
        replayOptions = std::string(" --computer ") + std::string(tankName(*tank)) + " --level " +
                        std::string(levelName(options.computer.level)) + " --seed " + std::to_string(seed);
    }
    record.comment("korvastrum-replay FILE" + replayOptions);

    installScreenBackend(makeSdlBackend());
    static Match match;
    if (!startUp(match, binding, title)) {
        const char* reason = screenOpenError();
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n",
                     reason != nullptr && reason[0] != '\0' ? reason : "no display could be used");
        return 1;
    }
    SoundPlayer& sound = startSound(options.mute);
    long long round = 1;
    FrameObserver observer;
    observer.tickDone = [&sound] { soundOfTick(sound, match); };
    if (const std::optional<Tank> tank = options.computer.tank) {
        observer.overlay = [player = otherTank(*tank), shown = 0LL](const Match& m) mutable {
            drawWhoseTank(player, m, shown++);
        };
    }
    if (options.recordGiven) {
        observer.controlsRead = [](const Controls& controls) { record.read(controls); };
        observer.tickDone = [&sound] {
            record.tickDone();
            soundOfTick(sound, match);
        };
        observer.frameDone = [&round](const Match&, const std::optional<RoundOutcome>& outcome) {
            if (outcome) record.roundEnded(round++, *outcome);
        };
    }
    playRounds(match, observer, source);
    if (!record.close()) {
        std::fprintf(stderr, "korvastrum: cannot write %s: the recording is incomplete\n", options.record.c_str());
        releaseSprites(match.sprites);
        closeScreen();
        return 1;
    }
    shutDown(match.sprites);
}
