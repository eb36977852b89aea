// Watching a page's match on the desktop, and the desktop host's watchers.
//
//   --watch LINK         watch the match of a page's watch link
//                        (http(s)://HOST[:PORT]/...#watch=CODE[&delay=S],
//                        net/room_link.h); nothing else of the online
//                        options goes with it
//   --watch-delay S      see it S seconds late (0 to 600, up to three
//                        decimals), in place of the link's &delay=
//
// The watcher (watchMatch) finds the site's relay as the page does
// (findSite), listens there at the watch code (net/relay_watch.h) and
// follows the match (game/watch_stream.h): it shows the newest confirmed
// state at once, then each confirmed tick once at the match's pace,
// round-end screens included; the keys steer nothing, ESC leaves. Built
// into korvastrum_room_start; where the room's transport is not built,
// watching says so.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "game/computer_options.h"
#include "game/match.h"
#include "game/online.h"
#include "game/online_options.h"
#include "game/tick.h"
#include "net/room_link.h"

struct RoomStart;
class WatchFeed;

struct WatchOptions {
    std::optional<WatchLink> link;
    std::optional<int> delayMs;  // --watch-delay's, in place of the link's
};

// As takeComputerOption (game/computer_options.h), for --watch and --watch-delay.
OptionTaken takeWatchOption(int argc, char** argv, int& i, WatchOptions& options, std::string& error);
// After all arguments: "" when they go together, else why not.
std::string checkWatchOptions(const WatchOptions& options, const OnlineOptions& online);

struct WatchIo {
    std::function<void(const std::string& line)> trace;  // each confirmed frame's trace line (no newline)
    std::function<void(const std::string& line)> say;    // the console's lines, in English
    std::function<bool()> leaving;                       // the watcher leaves (ESC)
    std::function<void()> serviced;                      // after every wait: the window's events
};

struct WatchResult {
    int status = 0;      // 0 the match's end was shown (or the watcher left), 1 the watch ended first
    std::string reason;  // the players' end's name (endReasonName), or the watch's (relayClosed, ...), or left
    Tick ticks = 0;      // the ticks shown
};

// Watches on the open screen, drawing into `match` (its sprites loaded);
// says the end (in English) through io.say and shows it in the game's words.
WatchResult watchMatch(const WatchOptions& options, Match& match, const WatchIo& io);

// The watchers of a match in a room (--room): the host makes a watch code,
// names it to the relay once the channel is open and feeds it every
// confirmed tick (WatchFeed); the guest hears the host's code over the
// channel. Either side's watch link goes to `showLink` once, as soon as it
// is known during the match.
class RoomWatchers {
public:
    RoomWatchers(RoomStart& start, const OnlineOptions& options, const Match& match,
                 std::function<void(const std::string& link)> showLink);
    ~RoomWatchers();
    RoomWatchers(const RoomWatchers&) = delete;
    RoomWatchers& operator=(const RoomWatchers&) = delete;

    // Hooks the feed onto `io`'s frame and confirmed (the caller's kept, called first).
    void follow(OnlineIo& io);
    // The match's end to the watchers, as the session named it.
    void end(const OnlineResult& result);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
