// The command-line options that set up a match against the computer, shared
// by the game and the replay tool:
//   --computer [green|blue]     the computer drives that tank (blue when no
//                               colour follows; a word that is neither is
//                               refused by name)
//   --level easy|normal|hard    its level (normal)
//   --seed N                    its random generator's seed, 0..2^64-1 (the
//                               game takes one from the clock without it)
// --level and --seed go with --computer; each option may be given once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/computer.h"
#include "game/frame_loop.h"

struct ComputerOptions {
    std::optional<Tank> tank;  // the computer's; none: two players
    Level level = Level::Normal;
    std::optional<uint64_t> seed;
    bool levelGiven = false;
};

enum class OptionTaken { NotOurs, Taken, Bad };

// takeComputerOption: when argv[i] is one of the options above, reads it
// (and its value, moving i past it) into `options` and says Taken, or Bad
// with `error` saying why. NotOurs for any other argument, i unchanged.
OptionTaken takeComputerOption(int argc, char** argv, int& i, ComputerOptions& options, std::string& error);

// checkComputerOptions: after all arguments: "" when they go together, else
// why not (--level or --seed without --computer).
std::string checkComputerOptions(const ComputerOptions& options);

// A decimal 0..2^64-1 made only of digits.
std::optional<uint64_t> parseSeed(const std::string& text);

// A game against the computer on a screen, as the programs with a window or
// a canvas set it up: `computer` made for `tank` at `level` from `seed`, the
// other tank bound to both key sets and every pad, the window's title, and
// the source that steers the computer's tank (it drives `computer`, which
// must outlive the game).
struct ComputerGame {
    std::vector<BoundInput> binding;
    std::string title;
    ControlSource source;
};
ComputerGame setUpComputerGame(ComputerPlayer& computer, Tank tank, Level level, uint64_t seed);
