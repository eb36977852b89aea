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
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/frame_loop.h"
#include "gfx/screen.h"
#include "gfx/web_backend.h"

int main() {
    const std::vector<BoundInput> binding = twoPlayerBinding();
    installScreenBackend(makeWebBackend("#screen", boundKeys(binding)));
    static Match match;
    if (!startUp(match, binding)) {
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n", screenOpenError());
        std::exit(1);
    }
    playRounds(match, FrameObserver{});
    shutDown(match.sprites);
}
