// The command-line options that start an online match, shared by the game
// and the replay tool:
//   --host [PORT]        wait for one opponent on UDP port PORT (41975) and
//                        play green; PORT 0 takes any free port
//   --join HOST[:PORT]   join the match hosted at HOST (a name or an IPv4
//                        address) on PORT (41975) and play blue
//   --delay N            input delay of N ticks, 0 to 8 (else automatic)
// --host and --join exclude each other; --delay goes with either; each may
// be given once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "game/computer_options.h"
#include "game/online.h"
#include "net/session.h"

struct OnlineOptions {
    std::optional<Role> role;  // none: not online
    std::string address;       // --join's HOST
    uint16_t port = 0;         // set from DEFAULT_ONLINE_PORT when not given
    int delay = -1;            // -1: automatic
    bool delayGiven = false;
};

// takeOnlineOption: as takeComputerOption (game/computer_options.h), for the
// options above.
OptionTaken takeOnlineOption(int argc, char** argv, int& i, OnlineOptions& options, std::string& error);

// checkOnlineOptions: after all arguments: "" when they go together, else why not.
std::string checkOnlineOptions(const OnlineOptions& options);

// What the screen says before the match starts (game/online.h's OnlineTexts)
// and what stdout says, for a host bound to `boundPort`.
OnlineTexts onlineStartTexts(const OnlineOptions& options, uint16_t boundPort);
std::string onlineStartLine(const OnlineOptions& options, uint16_t boundPort);
