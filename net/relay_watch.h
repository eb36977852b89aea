// RelayWatch: the desktop watcher's link to the relay (web/relay.js) at a
// match's watch code, over the relay's WebSocket alone (net/relay_client.h),
// on a GLib main context of its own that wait() iterates. It only listens,
// as the page's watcher does (net/web_watch.h, whose limits, states and
// names it keeps): each message must be the relay's watcher welcome, then
// watch records of a known kind with even hex of at most MAX_RECORD_BYTES;
// anything else closes the link (badMessage), and so does a queue past
// MAX_QUEUED records (tooMuch). Records are held `delayMs` from their
// arrival before receive() gives them; they can still be taken after the
// link closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/web_watch.h"

class RelayWatch {
public:
    static constexpr int MAX_QUEUED = WebWatchLink::MAX_QUEUED;
    static constexpr int MAX_RECORD_BYTES = WebWatchLink::MAX_RECORD_BYTES;

    // `relayUrl`: the relay's ws:// or wss:// address (ending in /relay).
    RelayWatch(const std::string& relayUrl, const std::string& code, int delayMs);
    ~RelayWatch();
    RelayWatch(const RelayWatch&) = delete;
    RelayWatch& operator=(const RelayWatch&) = delete;

    // Runs the socket until a record is due or the link closes, or at most
    // `us` microseconds.
    void wait(int64_t us);
    // The oldest record whose delay is over: its kind's name and bytes.
    // False when none is due.
    bool receive(std::string& kind, std::vector<uint8_t>& bytes);
    int held() const;

    WebWatchState state() const;
    // As WebWatchLink's: "" while open; ended, relayUnreachable,
    // relayClosed, watchRefused (refusal() names the relay's refusal),
    // badMessage, tooMuch, closed.
    std::string closeReason() const;
    std::string refusal() const;
    // The socket's failure in libsoup's words, when it never opened or broke.
    std::string failure() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
