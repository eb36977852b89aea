// Korvastrum: two tanks, one keyboard, one bird to spare.
//
// Without arguments: settles the sprite folder (the working folder when it
// holds all seven sprite files, else the installed data folder beside the
// game; where neither does, one line on stderr says what is missing), opens
// the screen, loads the sprites and plays rounds until ESC is held at the
// start of a frame; then ends with status 0. When no screen can be opened at
// all it says why on stderr and ends with status 1.
//
// --help and --version print their text on stdout and end with status 0 (1
// when stdout cannot be written); any other argument prints the usage on
// stderr and ends with status 2.
#include <cstdio>

#include "game/frame_loop.h"
#include "game/sprite_folder.h"
#include "gfx/screen.h"
#include "gfx/sdl_backend.h"
#include "program_info.h"

namespace {

constexpr const char* USAGE = "Usage: korvastrum [--help | --version]\n";

constexpr const char* HELP =
    "Usage: korvastrum [--help | --version]\n"
    "A tank duel for two players at one keyboard: shoot the other tank, spare the bird.\n"
    "\n"
    "  Green tank   cursor left/right turn, up speeds up, down brakes, Ctrl fires\n"
    "  Blue tank    D/G turn, R speeds up, F brakes, A fires\n"
    "  SPACE starts the next round, ESC ends the game,\n"
    "  Alt+Enter switches between full screen and a window.\n"
    "  Gamepads     the first plays green, the second blue: d-pad or left stick turn,\n"
    "               speed up and brake (the triggers too), A or right shoulder fires,\n"
    "               Start starts the next round, Back with Start ends the game\n"
    "\n"
    "The seven sprite files are read from the current folder when all of them are\n"
    "there, else from the game's installed data folder.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

}  // namespace

int main(int argc, char** argv) {
    if (const int status = answerInfoOption(argc, argv, "korvastrum", HELP); status >= 0) return status;
    if (argc > 1) {
        std::fprintf(stderr, "korvastrum: unknown argument \"%s\"\n%s", argv[1], USAGE);
        return 2;
    }

    const std::filesystem::path installed = executableFolder(argv[0]);
    const SpriteFolder sprites =
        settleSpriteFolder(installed.empty() ? installed : (installed / DATA_FROM_GAME).lexically_normal());
    if (!sprites.problem.empty()) std::fprintf(stderr, "korvastrum: %s\n", sprites.problem.c_str());

    installScreenBackend(makeSdlBackend());
    static Match match;
    if (!startUp(match)) {
        const char* reason = screenOpenError();
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n",
                     reason != nullptr && reason[0] != '\0' ? reason : "no display could be used");
        return 1;
    }
    playRounds(match, FrameObserver{});
    shutDown(match.sprites);
}
