// WebWatchLink: a watcher's link to the relay (web/relay.js) at a match's
// watch code: it only listens. Built only with emscripten; its JavaScript
// side is the library net/web_watch.js.
//
// The relay's messages are outside input: each must be the relay's welcome
// or a watch record of a known kind with even hex of at most
// MAX_RECORD_BYTES; anything else closes the link (badMessage), and so does
// a queue past MAX_QUEUED records (tooMuch). Records are held `delayMs`
// from their arrival before receive() gives them, so that the match is
// shown so much later; they can still be taken after the link closed. A
// record that becomes due, and the link closing, end the program's sleep
// (Module.wakeSleep, gfx/web_backend.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Numbered as webWatchStates in net/web_watch.js.
enum class WebWatchState : uint8_t {
    Waiting,  // the relay's socket opening, its welcome not yet here
    Open,     // welcomed: records come
    Closed,   // see closeReason()
};

class WebWatchLink {
public:
    static constexpr int MAX_QUEUED = 8192;
    static constexpr int MAX_RECORD_BYTES = 8192;
    static constexpr int RELAY_ANSWER_MS = 10'000;

    WebWatchLink(const std::string& relayUrl, const std::string& code, int delayMs);
    ~WebWatchLink();
    WebWatchLink(const WebWatchLink&) = delete;
    WebWatchLink& operator=(const WebWatchLink&) = delete;

    // The oldest record whose delay is over: its kind's name ("snapshot",
    // "inputs", "end") and bytes. False when none is due.
    bool receive(std::string& kind, std::vector<uint8_t>& bytes);
    // Records held, due or not.
    int held() const;

    WebWatchState state() const;
    // Why the link closed, as a name ("" while it is not): ended (the relay
    // closed it after the match's end), relayUnreachable, relayClosed,
    // watchRefused (refusal() names the relay's refusal), badMessage,
    // tooMuch, closed.
    std::string closeReason() const;
    std::string refusal() const;

private:
    int handle_;
};
