/*
 * Lets a watcher follow a match from a page's link, and lets the host feed its match to watchers.
 * On the watching side, relay messages go into a WatchFollower, whose pending ticks are played at
 * the frame loop's pace until the match ends, the stream fails or the watcher leaves. On the
 * playing side, RoomWatchers wraps the online session's hooks, so that confirmed ticks reach the
 * host's WatchFeed together with the trace counters. Without KORVASTRUM_ROOMS the options are
 * still read and checked, but watching reports itself unavailable and RoomWatchers does nothing.
 */
#include "game/watch_start.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "game/frame_loop.h"
#include "game/frame_trace.h"
#include "game/room_start.h"
#include "game/watch_stream.h"

#ifdef KORVASTRUM_ROOMS
#include <sys/random.h>

#include "net/relay_watch.h"
#include "net/room_transport.h"
#endif

namespace {

constexpr int64_t TICK_US = int64_t{FRAME_DELAY_MS} * 1000;
// The longest wait between two looks at the window.
constexpr int64_t SERVICE_US = 10'000;

const char* const WAITING_TEXT = "Cekam utakmicu...";
const char* const LOST_TEXT = "Veza sa utakmicom je prekinuta.";

// The players' end (the host's names), for the watcher: the line and the screen's words.
struct EndWords {
    const char* reason;
    const char* line;
    const char* screen;
};
constexpr EndWords END_WORDS[] = {
    {"localLeft", "the green player (the host) left the match", "Zeleni igrac je izasao iz igre."},
    {"peerLeft", "the blue player left the match", "Plavi igrac je izasao iz igre."},
    {"peerSilent", "the players lost each other", "Igraci su izgubili vezu."},
    {"desync", "the two players' games went apart", "Igre igraca su se razisle."},
};

// An unknown reason gets empty strings, not null ones, because watchMatch reads line[0] to decide
// whether to add the words in brackets.
EndWords endWords(const std::string& reason) {
    for (const EndWords& words : END_WORDS)
        if (reason == words.reason) return words;
    return {"", "", "Utakmica je zavrsena."};
}

}  // namespace

// On Taken, i is left on the option's value, the last argument used up. NotOurs and a missing
// value leave i where it was, and each Bad sets error.
OptionTaken takeWatchOption(int argc, char** argv, int& i, WatchOptions& options, std::string& error) {
    const std::string arg = argv[i];
    if (arg != "--watch" && arg != "--watch-delay") return OptionTaken::NotOurs;
    if (i + 1 >= argc) {
        error = arg + (arg == "--watch" ? " needs a page's watch link" : " needs a number of seconds");
        return OptionTaken::Bad;
    }
    const std::string value = argv[++i];
    if (arg == "--watch") {
        if (options.link) {
            error = "--watch is given twice";
            return OptionTaken::Bad;
        }
        // Parsed into a local first, so options.link is set only by an accepted link.
        WatchLink link;
        if (const RoomLinkRefusal refusal = readWatchLink(value, link); refusal != RoomLinkRefusal::Accepted) {
            error = "--watch: \"" + value + "\" is not a watch link (" + roomLinkRefusalName(refusal) +
                    "): " + roomLinkRefusalText(refusal);
            return OptionTaken::Bad;
        }
        options.link = link;
        return OptionTaken::Taken;
    }
    const int ms = readWatchDelay(value);
    // delayMs is tested for holding a value, not for being nonzero: after "--watch-delay 0" a
    // second one is still refused as given twice. A negative ms marks text that could not be read.
    if (options.delayMs || ms < 0) {
        error = options.delayMs ? "--watch-delay is given twice"
                                : "--watch-delay: \"" + value + "\" is not a number of seconds from 0 to " +
                                      std::to_string(MAX_WATCH_DELAY_S);
        return OptionTaken::Bad;
    }
    options.delayMs = ms;
    return OptionTaken::Taken;
}

std::string checkWatchOptions(const WatchOptions& options, const OnlineOptions& online) {
    if (options.delayMs && !options.link) return "--watch-delay goes with --watch";
    if (options.link && (online.role || online.delayGiven)) return "--watch does not go with --host, --join, --room or --delay";
    return "";
}

#ifdef KORVASTRUM_ROOMS

// options.link must be set, since it is dereferenced unchecked. A nonempty `refused` is the loop's
// sign that the stream failed; it becomes the result's reason with status 1.
WatchResult watchMatch(const WatchOptions& options, Match& match, const WatchIo& io) {
    const WatchLink& link = *options.link;
    const SiteConfig site = findSite(link.page);
    for (const std::string& problem : site.problems) io.say(pageConfigUrl(link.page) + ": " + problem);
    // A delay given on the command line wins over the link's own, even when it is 0.
    const int delayMs = options.delayMs ? *options.delayMs : link.delayMs;
    char late[48] = "";
    // %g drops trailing zeros: 2500 ms reads ", 2.5 s late" and 3000 ms ", 3 s late".
    if (delayMs > 0) std::snprintf(late, sizeof late, ", %g s late", delayMs / 1000.0);
    io.say("watching the match at " + watchLinkOf(link.page, link.code) + late);
    drawMessageScreen(WAITING_TEXT);

    RelayWatch relay(site.relay, link.code, delayMs);
    WatchFollower follower;
    std::string kind, refused;
    std::vector<uint8_t> bytes;
    bool shown = false, roundEndShown = false, left = false;
    int64_t due = 0;
    for (;;) {
        // Takes in everything that has arrived before playing, and stops at the first message
        // refused. A kind with no known name counts as "badMessage".
        while (refused.empty() && relay.receive(kind, bytes)) {
            const std::optional<WatchKind> known = watchKindOfName(kind);
            refused = known ? follower.take(*known, bytes.data(), bytes.size()) : "badMessage";
        }
        if (!refused.empty()) break;
        const int64_t now = steadyClockUs();
        // The starting picture is drawn by itself and stays for one tick before the first step is
        // due.
        if (follower.started() && !shown) {
            drawFollowed(match, follower, roundEndShown);
            shown = true;
            due = now + TICK_US;
        } else if (shown && now >= due && follower.pending() > 0) {
            // Counted before the step, so the next due time is worked out from the backlog this
            // tick started with.
            const size_t pending = follower.pending();
            if (follower.step([&io](const std::string& line, const std::optional<RoundOutcome>&) {
                    if (io.trace) io.trace(line);
                }))
                drawFollowed(match, follower, roundEndShown);
            due = nextWatchTickUs(due, now, pending);
        }
        // Tested ahead of the relay's state, so a match played to its end is reported as ended
        // even if the relay has closed by then.
        if (follower.finished()) break;
        // A closed relay is a loss only when no message is left to read and no end was received.
        // With the end in hand, the loop goes on playing the ticks before it.
        if (relay.state() == WebWatchState::Closed && relay.held() == 0 && !follower.end()) {
            refused = relay.closeReason();
            break;
        }
        if (io.leaving && io.leaving()) {
            left = true;
            break;
        }
        // With nothing to play the wait is 10 ms x 100, one second; a pending tick shortens it to
        // the time left until due. When there is a window to service, either is capped at 10 ms.
        const int64_t waitUs = shown && follower.pending() > 0 ? due - now : SERVICE_US * 100;
        relay.wait(std::clamp<int64_t>(waitUs, 0, io.serviced ? SERVICE_US : waitUs));
        if (io.serviced) io.serviced();
    }
    WatchResult result;
    result.ticks = follower.ticks();
    if (left) {
        result.reason = "left";
        io.say("the watcher left the match");
    } else if (follower.finished()) {
        result.reason = *follower.end();
        const EndWords words = endWords(result.reason);
        io.say("the match ended: " + result.reason + (words.line[0] != '\0' ? std::string(" (") + words.line + ")" : ""));
        drawMessageScreen(words.screen);
    } else {
        result.status = 1;
        result.reason = refused;
        const std::string refusal = relay.refusal(), failure = relay.failure();
        io.say("the watch ended before the match did: " + refused + (refusal.empty() ? "" : " (" + refusal + ")"));
        // The underlying failure is told only when the relay gave no refusal, which is already in
        // the line above.
        if (refusal.empty() && !failure.empty()) io.say("why: " + failure);
        drawMessageScreen(LOST_TEXT);
    }
    return result;
}

// What the hooks share. The room is borrowed, not owned, and must outlive this; `feed` is filled
// only for a host with a room, so its presence also means that `room` is not null.
struct RoomWatchers::Impl {
    RoomTransport* room = nullptr;
    bool host = false;
    RoomLink page;
    std::function<void(const std::string&)> showLink;
    bool linkShown = false;
    FrameTrace trace;
    std::optional<WatchFeed> feed;

    // Tried again after each confirmed tick, because the room's watch code may still be empty at
    // first. Once a code is there, the link is handed on a single time.
    void showOnce() {
        if (linkShown || room == nullptr) return;
        const std::string code = room->watchCode();
        if (code.empty()) return;
        linkShown = true;
        if (showLink) showLink(watchLinkOf(page, code));
    }
};

namespace {

// getrandom may deliver fewer bytes than asked, so the loop fills the rest. A code equal to the
// room's own is drawn again, which keeps the two distinct.
std::string freshWatchCode(const std::string& room) {
    std::string code;
    do {
        uint8_t bytes[8] = {};
        size_t got = 0;
        while (got < sizeof bytes) {
            const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
            if (n > 0) got += static_cast<size_t>(n);
        }
        code = roomCodeOf(bytes);
    } while (code == room);
    return code;
}

}  // namespace

// options.room must be set on either side, as it is read before the host check. Only a host goes
// on to open the watch and build a feed.
RoomWatchers::RoomWatchers(RoomStart& start, const OnlineOptions& options, const Match& match,
                           std::function<void(const std::string&)> showLink)
    : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.room = start.room;
    impl.host = options.role == Role::Host;
    impl.page = *options.room;
    impl.showLink = std::move(showLink);
    if (!impl.host || impl.room == nullptr) return;
    impl.room->openWatch(freshWatchCode(impl.page.room));
    // A copy is reset, so the feed begins at a round's start while the caller's match stays
    // untouched.
    PlayState first = match;
    resetRound(first);
    RoomTransport* room = impl.room;
    impl.feed.emplace(first, [room](WatchKind kind, const std::vector<uint8_t>& bytes) {
        room->watchSend(watchKindName(kind), bytes.data(), bytes.size());
    });
}

// Defined here because destroying impl_ needs the complete Impl.
RoomWatchers::~RoomWatchers() = default;

// Each hook keeps a copy of the one it replaces and calls it first, so the caller's own hooks go
// on working. The new hooks hold a plain pointer to Impl: this object must live as long as io may
// call them.
void RoomWatchers::follow(OnlineIo& io) {
    Impl* impl = impl_.get();
    io.frame = [impl, frame = io.frame](Tick tick, const PlayState& state, const std::optional<RoundOutcome>& outcome) {
        if (frame) frame(tick, state, outcome);
        ++impl->trace.frame;
        if (outcome) ++impl->trace.round;
    };
    io.confirmed = [impl, confirmed = io.confirmed](Tick tick, const Controls& controls) {
        if (confirmed) confirmed(tick, controls);
        if (impl->feed) impl->feed->confirmed(tick, controls, impl->trace, impl->room->watchersArrived() > 0);
        impl->showOnce();
    };
}

void RoomWatchers::end(const OnlineResult& result) {
    if (impl_->feed) impl_->feed->end(endReasonName(result.reason));
}

#else

WatchResult watchMatch(const WatchOptions&, Match&, const WatchIo& io) {
    io.say("this build cannot watch a page's match (it was built without libsoup 3 or the WebRTC peer)");
    return {1, "unavailable", 0};
}

// Left empty: the class still needs a complete Impl to be destroyed, though impl_ stays null in
// this build.
struct RoomWatchers::Impl {};
RoomWatchers::RoomWatchers(RoomStart&, const OnlineOptions&, const Match&, std::function<void(const std::string&)>) {}
RoomWatchers::~RoomWatchers() = default;
void RoomWatchers::follow(OnlineIo&) {}
void RoomWatchers::end(const OnlineResult&) {}

#endif
