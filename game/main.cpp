// Korvastrum: two tanks, one keyboard, one bird to spare.
//
// Takes no arguments. Opens the screen, loads the seven sprite files from the
// working directory and plays rounds until ESC is held at the start of a
// frame; then ends with status 0. When no screen can be opened at all it says
// why on stderr and ends with status 1.
#include <cstdio>

#include "game/frame_loop.h"
#include "gfx/screen.h"
#include "gfx/sdl_backend.h"

int main() {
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
