/*
 * Both ends of watching a match: the host's side wraps its transport in a feed of records, and the
 * watcher's side parses its arguments and replays those records on the canvas. The watcher runs
 * one loop that hands each received record to the follower, advances the follower by one tick when
 * that tick is due, draws the resulting state and sleeps until there is more to do. A refused
 * record or a link closed too early leaves the loop with a reason, which decides the exit status
 * and what the page is told.
 */
#include "watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/bullets.h"
#include "game/frame_loop.h"
#include "game/online.h"
#include "game/playfield.h"
#include "game/round_end.h"
#include "gfx/screen.h"
#include "gfx/web_backend.h"
#include "net/transport.h"
#include "net/web_watch.h"
#include "page_hooks.h"

namespace {

constexpr int64_t TICK_US = int64_t{FRAME_DELAY_MS} * 1000;
// More ticks than this waiting: they are shown a quarter faster until the
// watcher has caught up (a batch of the host's is BATCH_TICKS).
constexpr size_t CATCH_UP_TICKS = 3 * WatchFeed::BATCH_TICKS;
constexpr int MAX_DELAY_MS = 600'000;
constexpr int64_t IDLE_WAIT_US = 1'000'000;

const char* const WATCH_TITLE = "Korvastrum - DEATHMATCH | gledas utakmicu";
const char* const WAITING_TEXT = "Cekam utakmicu...";
const char* const ENDED_TEXT = "Utakmica je zavrsena.";
const char* const LOST_TEXT = "Veza sa utakmicom je prekinuta.";

// The state the follower stands at, drawn as the players' pages draw a
// confirmed tick: the round-end screen once, on the tick that ends the round.
void show(Match& match, const WatchFollower& follower, bool& roundEndShown) {
    // Only the PlayState part is overwritten; whatever Match adds to it keeps its value.
    static_cast<PlayState&>(match) = follower.state();
    // The cast comes before the subtraction, so 0 ticks gives -1, the value for "before the
    // match"; after 5 ticks the page reads 4 here and 5 as confirmed.
    setPageValue("onlineTick", static_cast<double>(follower.ticks()) - 1);
    setPageValue("onlineConfirmed", static_cast<double>(follower.ticks()));
    if (match.endRule != 0) {
        if (!roundEndShown) {
            const RoundOutcome& outcome = outcomeOfRule(match.endRule);
            drawRoundEnd(outcome.message, outcome.winner);
        }
        roundEndShown = true;
        return;
    }
    // Cleared by the first tick without an end rule, so the next round's end is drawn again.
    roundEndShown = false;
    screenLock();
    render(match);
    screenUnlock(-1, -1);
}

void tellEnd(int status, const std::string& reason, const std::string& refusal, const std::string& line,
             Tick ticks) {
    tellState("ended", reason, refusal);
    callPageHook("onOnlineEnd", "{\"status\":" + std::to_string(status) + ",\"reason\":" + quoted(reason) +
                                    ",\"refusal\":" + quoted(refusal) + ",\"line\":" + quoted(line) +
                                    ",\"ticks\":" + std::to_string(ticks) + "}");
}

}  // namespace

WatchFeed hostWatchFeed(WebTransport& transport, const Match& match) {
    // The reset is done on a copy, leaving the host's own match untouched. The feed keeps a
    // reference to the transport, which must outlive it.
    PlayState start = match;
    resetRound(start);
    return WatchFeed(start, [&transport](WatchKind kind, const std::vector<uint8_t>& bytes) {
        transport.watchSend(watchKindName(kind), bytes.data(), bytes.size());
    });
}

std::optional<WebWatch> parseWatch(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "--watch") return std::nullopt;
    char* end = nullptr;
    const long delay = argc == 5 ? std::strtol(argv[4], &end, 10) : -1;
    // The argument count is tested first because `end` is still null when it is wrong. "250x"
    // stops at the x and an empty string moves nothing, so both are refused.
    if (argc != 5 || end == argv[4] || *end != '\0' || delay < 0 || delay > MAX_DELAY_MS) {
        std::fprintf(stderr, "korvastrum: usage: --watch CODE RELAY_URL DELAY_MS (0..%d)\n", MAX_DELAY_MS);
        std::exit(2);
    }
    return WebWatch{argv[2], argv[3], static_cast<int>(delay)};
}

int playWebWatch(const WebWatch& watch) {
    // No key is the game's: the watcher's keys steer nothing.
    installScreenBackend(makeWebBackend("#screen", {}));
    static Match match;
    if (!startUp(match, {}, WATCH_TITLE)) {
        std::fprintf(stderr, "korvastrum: cannot open the screen: %s\n", screenOpenError());
        return 1;
    }
    setPageValue("onlineTick", -1);
    setPageValue("onlineConfirmed", 0);
    drawMessageScreen(WAITING_TEXT);

    static WebWatchLink link(watch.relayUrl, watch.code, watch.delayMs);
    static WatchFollower follower;
    std::string kind, refused;
    std::vector<uint8_t> bytes;
    bool shown = false, roundEndShown = false;
    int64_t due = 0;
    for (;;) {
        // Takes everything that has arrived, stopping at the first record refused; an empty string
        // means accepted.
        while (refused.empty() && link.receive(kind, bytes)) {
            const std::optional<WatchKind> known = watchKindOfName(kind);
            refused = known ? follower.take(*known, bytes.data(), bytes.size()) : "badMessage";
        }
        const int64_t now = steadyClockUs();
        if (!refused.empty()) break;
        // The starting state is drawn before any step, and the first tick falls due one tick
        // later.
        if (follower.started() && !shown) {
            show(match, follower, roundEndShown);
            shown = true;
            due = now + TICK_US;
        } else if (shown && now >= due && follower.pending() > 0) {
            const bool behind = follower.pending() > CATCH_UP_TICKS;
            if (follower.step([](const std::string& line, const std::optional<RoundOutcome>&) {
                    callPageHook("onTraceLine", quoted(line));
                }))
                show(match, follower, roundEndShown);
            // Counting from the previous due time keeps late wake-ups from adding up, while the
            // max with `now` prevents a burst after a long stall. With a 20000 us tick, due 100000
            // and now 103000 give 120000, or 115000 when behind; now 150000 gives 150000.
            due = std::max(due + (behind ? TICK_US * 3 / 4 : TICK_US), now);
        }
        if (follower.finished()) break;
        // Once the end record has been taken, a closed link no longer matters: the loop runs on
        // until the follower has finished.
        if (link.state() == WebWatchState::Closed && link.held() == 0 && !follower.end()) {
            refused = link.closeReason();
            break;
        }
        // Until the next tick is due; with none to show, until a record is
        // due or the link closes, which end the sleep at once.
        const int64_t waitUs = shown && follower.pending() > 0 ? due - now : IDLE_WAIT_US;
        // Rounded up to whole milliseconds, so 1 us left sleeps 1 ms rather than spinning at 0; an
        // overdue tick clamps to 0.
        sleepMs(static_cast<int>(std::clamp<int64_t>((waitUs + 999) / 1000, 0, IDLE_WAIT_US / 1000)));
    }
    int status = 0;
    std::string reason, line;
    std::string refusal;
    if (follower.finished()) {
        reason = *follower.end();
        line = "the match ended: " + reason;
        drawMessageScreen(ENDED_TEXT);
    } else {
        status = 1;
        reason = refused;
        refusal = link.refusal();
        line = "the watch ended before the match did: " + reason + (refusal.empty() ? "" : " (" + refusal + ")");
        drawMessageScreen(LOST_TEXT);
    }
    std::printf("korvastrum: %s\n", line.c_str());
    tellEnd(status, reason, refusal, line, follower.ticks());
    releaseSprites(match.sprites);
    closeScreen();
    return status;
}
