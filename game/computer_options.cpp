/*
 * Reads the computer-game options one argument at a time and then sets up the match they describe.
 * A caller offers each argument to takeComputerOption, which consumes it, rejects it or leaves it
 * alone. Options may come in any order, so checkComputerOptions can judge their combination only
 * after the last one. setUpComputerGame then ties the player, the other tank's binding and the
 * per-frame source together.
 */
#include "game/computer_options.h"

#include <cstring>

std::optional<uint64_t> parseSeed(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 passes, since the quotient is that same number; a 6 lowers
        // it by one and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// Letters only: what a colour would be (never a file name or an option).
bool isWord(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

}  // namespace

OptionTaken takeComputerOption(int argc, char** argv, int& i, ComputerOptions& options, std::string& error) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    if (arg == "--computer") {
        if (options.tank) {
            error = "--computer is given twice";
            return OptionTaken::Bad;
        }
        options.tank = Tank::Blue;
        // The colour is optional, so i moves only past a real one: in "--computer --level hard"
        // the tank stays blue and --level is left for the next call, its dashes failing isWord.
        if (const std::optional<Tank> tank = tankNamed(value); hasValue && tank) {
            options.tank = *tank;
            ++i;
        } else if (hasValue && isWord(value)) {
            // A word after --computer is meant as the colour.
            error = "--computer takes green or blue, not \"" + value + "\"";
            return OptionTaken::Bad;
        }
        return OptionTaken::Taken;
    }
    if (arg == "--level") {
        const std::optional<Level> level = levelNamed(value);
        if (!hasValue || !level) {
            error = "--level needs easy, normal or hard";
            return OptionTaken::Bad;
        }
        if (options.levelGiven) {
            error = "--level is given twice";
            return OptionTaken::Bad;
        }
        options.level = *level;
        // level starts as Normal, so this flag alone tells a given "normal" from no option at all.
        options.levelGiven = true;
        ++i;
        return OptionTaken::Taken;
    }
    if (arg == "--seed") {
        const std::optional<uint64_t> seed = parseSeed(value);
        if (!hasValue || !seed) {
            error = "--seed needs a whole number from 0 to 18446744073709551615";
            return OptionTaken::Bad;
        }
        if (options.seed) {
            error = "--seed is given twice";
            return OptionTaken::Bad;
        }
        options.seed = *seed;
        ++i;
        return OptionTaken::Taken;
    }
    return OptionTaken::NotOurs;
}

std::string checkComputerOptions(const ComputerOptions& options) {
    if (options.tank) return "";
    if (options.levelGiven) return "--level goes with --computer";
    if (options.seed) return "--seed goes with --computer";
    return "";
}

ComputerGame setUpComputerGame(ComputerPlayer& computer, Tank tank, Level level, uint64_t seed) {
    computer = makeComputer(tank, level, seed);
    ComputerGame game;
    game.binding = oneTankBinding(otherTank(tank));
    game.title = std::string(computerWindowTitle(tank, level));
    // Holds a reference to the caller's player and replaces that tank's controls alone; the other
    // tank keeps what was read.
    game.source = [&computer](const Match& match, Controls& controls) {
        controlsOf(controls, computer.tank) = decide(computer, match);
    };
    return game;
}
