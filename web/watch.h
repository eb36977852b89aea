// Watching a match in the browser: the host's feed of its watchers, and the
// watcher's program.
#pragma once

#include <optional>
#include <string>

#include "game/match.h"
#include "game/watch_stream.h"
#include "net/web_transport.h"

// The host's feed over its relay socket (WebTransport::watchSend), from
// `match` as the online match will start it (resetRound).
WatchFeed hostWatchFeed(WebTransport& transport, const Match& match);

// --watch CODE RELAY_URL DELAY_MS: a page opened on a watch link.
struct WebWatch {
    std::string code;
    std::string relayUrl;
    int delayMs = 0;
};
// The watch options, or nothing when argv does not start with --watch; other
// arguments after it end the program with status 2.
std::optional<WebWatch> parseWatch(int argc, char** argv);

// Shows the match at `watch.code` as its host's records come (net/web_watch.h,
// game/watch_stream.h): the newest confirmed state first, then each
// confirmed tick once at the match's pace, `delayMs` late; the keys and pads
// steer nothing. The page hears what the players' pages hear
// (web/main.cpp): onTraceLine for every frame, Module.onlineTick (the tick
// shown) and onlineConfirmed, onOnlineState "ended" with the players' end's
// name (the host's: endReasonName), or the link's (ended without the
// match's end: relayUnreachable, relayClosed, watchRefused with the relay's
// refusal, badMessage, tooMuch, or a record the follower refused:
// badSnapshot, ...), and onOnlineEnd({status, reason, refusal, line,
// ticks}). Status 0 when the match's end was shown, else 1.
int playWebWatch(const WebWatch& watch);
