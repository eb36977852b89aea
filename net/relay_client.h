// RelayClient: this side's WebSocket to one room of the signalling relay
// (web/relay.js), on a GLib main context that the caller iterates, as
// libnice's is (net/rtc_peer.h); and SiteFetch, the GET of a site's
// config.json on the same context. Both through libsoup 3; wss:// and
// https:// need glib-networking at run time (its TLS backend).
//
// The client speaks as the page does: text messages only, each at most
// RELAY_MESSAGE_BYTES (a longer one is not sent), and at most
// RELAY_SEND_PER_SECOND of them in any second (the relay shows a page out
// beyond RELAY_MESSAGES_PER_SECOND): the rest wait, in order, for their
// turn. What comes in goes through readRelayMessage (net/relay_messages.h);
// what it refuses is counted and dropped, as the page drops what it cannot
// parse. The relay's refusals close the socket with a code from 4000 to
// 4999 and the refusal's name as the reason (refusal()).
//
// Every callback runs in the context's dispatch; none may destroy the
// client. Destroying it closes the socket (a normal close) and drops what
// still waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/relay_messages.h"

typedef struct _GMainContext GMainContext;

inline constexpr int RELAY_SEND_PER_SECOND = 40;

enum class RelayState : uint8_t {
    Connecting,  // the socket is opening
    Open,        // the socket is open (the welcome may still be on its way)
    Closed,      // see refusal(), failure(), wasOpen()
};

class RelayClient {
public:
    // `roomUrl`: ws:// or wss:// address of the relay with the room and the
    // role (relayRoomUrl, net/room_link.h). `onMessage` gets every message
    // the reader takes, in order; `onClosed` is told once when the socket
    // closes (also when it never opened).
    RelayClient(GMainContext* context, const std::string& roomUrl, std::function<void(const RelayMessage&)> onMessage,
                std::function<void()> onClosed);
    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Queues `text` to be sent as soon as the rate allows (once the socket
    // is open); false, and nothing sent, when it is too long or the socket
    // has closed.
    bool send(const std::string& text);

    RelayState state() const;
    bool wasOpen() const;
    // The relay's refusal's name (roomFull, noRoom, idle, ...) when it
    // closed the socket with one; else "".
    std::string refusal() const;
    // Why the socket could not open or broke, in libsoup's words; "" when
    // it closed cleanly or is not closed.
    std::string failure() const;
    // Messages that came in and were refused, and the last one's reason.
    uint64_t messagesRefused() const;
    RelayMessageRead lastRefusal() const;
    // Messages queued and not yet sent.
    size_t waiting() const;
    // Messages sent and taken.
    uint64_t messagesSent() const;
    uint64_t messagesReceived() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// SiteFetch: GET `url` (a site's config.json) on `context`, at most
// `timeoutS` seconds and `maxBytes` of body; `done` is called once with the
// HTTP status (0 when no answer came), the body (empty unless 200) and, on a
// failure, why. Destroying it cancels the fetch without a call.
class SiteFetch {
public:
    SiteFetch(GMainContext* context, const std::string& url, unsigned timeoutS, size_t maxBytes,
              std::function<void(unsigned status, const std::string& body, const std::string& failure)> done);
    ~SiteFetch();
    SiteFetch(const SiteFetch&) = delete;
    SiteFetch& operator=(const SiteFetch&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
