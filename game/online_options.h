// The command-line options that start an online match, shared by the game
// and the replay tool:
//   --host [PORT]        wait for one opponent on UDP port PORT (41975) and
//                        play green; PORT 0 takes any free port; a value
//                        after --host that is not an option is its PORT
//   --join HOST[:PORT]   join the match hosted at HOST (a name or an IPv4
//                        address; an IPv6 one is refused by name) on PORT
//                        (41975) and play blue
//   --join LINK          join the room of a page's link
//                        (http(s)://HOST[:PORT]/PATH#room=CODE, told apart
//                        from HOST[:PORT] by its scheme) and play blue
//   --room SITE_URL      make a room at the relay of the site whose page is
//                        at SITE_URL and play green
//   --delay N            input delay of N ticks, 0 to 8 (else automatic)
// --host, --join and --room exclude each other; --delay goes with either; each may
// be given once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/computer_options.h"
#include "game/online.h"
#include "net/room_link.h"
#include "net/session.h"

struct OnlineOptions {
    std::optional<Role> role;  // none: not online
    std::string address;       // --join's HOST
    uint16_t port = 0;         // set from DEFAULT_ONLINE_PORT when not given
    int delay = -1;            // -1: automatic
    bool delayGiven = false;
    // In a page's room (--join LINK, --room SITE_URL): the link, or the
    // site's page (its room "" until one is made).
    std::optional<RoomLink> room;
};

// takeOnlineOption: as takeComputerOption (game/computer_options.h), for the
// options above.
OptionTaken takeOnlineOption(int argc, char** argv, int& i, OnlineOptions& options, std::string& error);

// checkOnlineOptions: after all arguments: "" when they go together, else why not.
std::string checkOnlineOptions(const OnlineOptions& options);

// What the screen says before the match starts (game/online.h's OnlineTexts,
// lines apart by '\n') and what stdout says, for a host bound to `boundPort`
// on a machine reachable at `addresses` (EnetTransport::reachableAddresses):
// where the host waits and how the other player reaches him, whose tank is
// the local player's.
OnlineTexts onlineStartTexts(const OnlineOptions& options, uint16_t boundPort,
                             const std::vector<std::string>& addresses = {});
std::string onlineStartLine(const OnlineOptions& options, uint16_t boundPort,
                            const std::vector<std::string>& addresses = {});

// The same in a page's room, once `link` (the room's) is known: the host
// shows it, for the friend; the joiner says where it joins.
OnlineTexts roomStartTexts(const OnlineOptions& options, const std::string& link);
std::string roomStartLine(const OnlineOptions& options, const std::string& link);

// "Ti si zeleni tenk.": the local player's tank, in the game's words.
std::string whoseTankText(Tank local);

// Online, SIGINT, SIGTERM and SIGHUP (the terminal closed) make the local
// player leave as ESC does, so that the other side hears of it at once,
// instead of ending the process without a word; a second one ends it as
// usual. stopSignal: 0, or the signal that
// came. endByStopSignal: when one came, ends the process as that signal does
// by default (after the caller has cleaned up); else returns.
void leaveOnStopSignals();
int stopSignal();
void endByStopSignal();
