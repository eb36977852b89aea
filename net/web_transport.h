// WebTransport: the session's datagrams between two browser pages, over one
// WebRTC data channel that is neither ordered nor resent ({ordered: false,
// maxRetransmits: 0}), so it carries datagrams as net/transport.h asks: a
// datagram is lost or arrives whole. Built only with emscripten; its
// JavaScript side is the library net/web_transport.js.
//
// The two pages find each other through the signalling relay (web/relay.js)
// at `relayUrl`, in the room `room`: the host makes the room and offers, the
// guest joins and answers; both pass their ICE candidates through it. Once
// the channel is open the relay carries no game traffic between the pages;
// the host's relay socket stays open for the match's watchers (watchSend),
// and each page leaves the room when its link closes.
//
// The match's watch code is the host's, made at random beside the room's
// (never the same); once the channel is open the host says it to the guest
// over the channel, as a text message beside the session's datagrams that
// receive() never gives, and to the relay, which takes watchers at it. Both
// pages then hear it (the module's onWatchCode(code), see web/main.cpp).
//
// Datagrams that arrive are queued by the page (at most MAX_QUEUED, the
// newest dropped beyond that) and taken by receive(); the page runs, and so
// fills the queue, only while the program waits (emscripten_sleep), so a
// datagram may wait there up to one such sleep. send() drops what it is
// given until the channel is open, and after it closed.
//
// Every wait of the link has a limit: the relay's welcome must come within
// RELAY_ANSWER_MS of the start, and once the other page is in the room the
// channel must open within CONNECT_MS; past either the link closes, saying
// why (closeReason()).
//
// Coming back. Once the match runs (matchRuns(), or a link with a seat
// token: a reloaded page's), the relay's socket stays in use and a channel
// that fails is found again through it with a new peer connection: the
// guest asks for one (seekPeer), the host offers one whenever the other
// page comes (back) into the room. A new channel is the peer's (THE_PEER)
// when it is the link's first, or the guest's own fresh one while the other
// page never left the room; otherwise it is a newcomer (the other page came
// back after a reload) whose datagrams reach the session only while its
// seat is open, until the session takes it (the old one then goes) or
// turns it away (it goes). The state stays Open meanwhile. A new pairing
// that does not open within CONNECT_MS is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/transport.h"

// Numbered as webLinkStates in net/web_transport.js.
enum class WebLinkState : uint8_t {
    Waiting,     // at the relay, or in the room with the other page not there yet
    Connecting,  // both pages there: offer, answer, candidates, the channel opening
    Open,        // datagrams flow
    Closed,      // see closeReason()
};

struct WebLinkConfig {
    std::string relayUrl;          // ws:// or wss:// URL of the relay's /relay
    std::string room;              // the room's code
    bool host = false;             // makes the room and offers
    std::string iceServers = "[]"; // RTCPeerConnection's iceServers, as JSON
    std::string seat;              // a page back into its seat: the relay's token from its welcome
};

class WebTransport final : public Transport {
public:
    static constexpr int MAX_QUEUED = 1024;
    static constexpr int RELAY_ANSWER_MS = 10'000;
    static constexpr int CONNECT_MS = 15'000;
    // The largest watch record sent: its hex within the relay's 16 kB message.
    static constexpr size_t MAX_WATCH_RECORD = 8000;

    // Starts at once: opens the relay's socket and waits there.
    explicit WebTransport(const WebLinkConfig& config);
    // Closes the channel, the connection and the relay's socket.
    ~WebTransport() override;
    WebTransport(const WebTransport&) = delete;
    WebTransport& operator=(const WebTransport&) = delete;

    void send(const uint8_t* data, size_t size) override;
    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override;
    PeerId sender() const override;
    void sendTo(PeerId who, const uint8_t* data, size_t size) override;
    void openSeat(bool open) override;
    void takeNewcomer(PeerId who) override;
    void refuseNewcomer(PeerId who, NewcomerRefusal why) override;
    void seekPeer() override;
    // The match has begun: from now on a lost channel is found again.
    void matchRuns();
    // The match has ended: the relay hears it (its room no longer runs, and
    // is forgotten once both pages said so), and nothing is found again.
    void matchOver();

    WebLinkState state() const;
    // Why the link closed, as a name ("" while it is not closed):
    // relayUnreachable, relayClosed, roomRefused (relayRefusal() says which),
    // roomIdle, peerLeftEarly, iceFailed, channelClosed, closed (see
    // webLinkReasons in net/web_transport.js).
    std::string closeReason() const;
    // The relay's refusal's name (web/relay.js: roomSpent, roomFull,
    // noRoom, ...) when closeReason() is roomRefused or roomIdle; else "".
    std::string relayRefusal() const;
    // This page gives up on reaching the other one (`reason`, a name as
    // closeReason() gives): the other page hears it through the relay, and
    // the link closes with that reason.
    void giveUp(const char* reason);

    // The host's: a record for the match's watchers through the relay
    // (`kind` "snapshot", "inputs" or "end", game/watch_stream.h), dropped
    // while the relay's socket is not open. And how many watchers arrived
    // since the last call, each waiting for a snapshot.
    void watchSend(const char* kind, const uint8_t* data, size_t size);
    int watchersArrived();

    // Bytes handed to the channel so far, and those taken from it.
    uint64_t bytesSent() const { return bytesSent_; }
    uint64_t bytesReceived() const { return bytesReceived_; }

private:
    int handle_;
    uint64_t bytesSent_ = 0;
    uint64_t bytesReceived_ = 0;
};
