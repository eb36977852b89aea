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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/computer.h"
#include "game/computer_options.h"
#include "game/frame_loop.h"
#include "gfx/screen.h"
#include "gfx/web_backend.h"

namespace {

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
    const ComputerOptions options = parseArguments(argc, argv);
    static ComputerPlayer computer;
    std::vector<BoundInput> binding = twoPlayerBinding();
    std::string title = WINDOW_TITLE;
    ControlSource source;
    if (options.tank) {
        uint64_t clock = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        const uint64_t seed = options.seed ? *options.seed : nextRandom(clock);
        if (!options.seed) std::printf("korvastrum: the computer plays with --seed %llu\n", static_cast<unsigned long long>(seed));
        computer = makeComputer(*options.tank, options.level, seed);
        binding = oneTankBinding(otherTank(*options.tank));
        title = computerWindowTitle(*options.tank, options.level);
        source = [](const Match& match, Controls& controls) {
            controlsOf(controls, computer.tank) = decide(computer, match);
        };
    }
    installScreenBackend(makeWebBackend("#screen", boundKeys(binding)));
    static Match match;
    if (!startUp(match, binding, title)) {
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n", screenOpenError());
        std::exit(1);
    }
    playRounds(match, FrameObserver{}, source);
    shutDown(match.sprites);
}
