// RoomTransport: the session's datagrams through a room of the page's
// signalling relay and a WebRTC data channel (net/rtc_peer.h), as two pages
// play (net/web_transport.h): the desktop in the browser's rooms. For the
// desktop programs alone (korvastrum_rooms).
//
// The relay's WebSocket (net/relay_client.h) and the peer run on one GLib
// main context of the transport's own, which waitForDatagram iterates: the
// session's loop needs nothing else. The host makes the room and offers when
// the guest arrives; the guest, let in with the host there, answers. Each
// side passes its candidates through the relay (the peer keeps those that
// come before the description). Once the channel is open nothing more goes
// through the relay, whose socket stays open until the transport goes, so
// that the other side does not hear that this one left the room.
//
// Every wait has the page's limit (WebTransport::RELAY_ANSWER_MS for the
// relay's welcome, WebTransport::CONNECT_MS from both being in the room to
// the channel's opening); past one the link closes, saying why by the
// page's names (closeReason()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/room_link.h"
#include "net/rtc_peer.h"
#include "net/transport.h"
#include "net/web_transport.h"

struct RoomConfig {
    std::string relayUrl;  // ws:// or wss:// address of the relay (ending in /relay)
    std::string room;      // the room's code
    bool host = false;     // makes the room and offers
    std::vector<RtcIceServer> iceServers;  // config.json's; the relay's welcome adds its own
};

// The site of a page as the page finds it: config.json fetched from beside
// it (at most SITE_FETCH_S seconds; missing: the defaults), read by
// readSiteConfig. What could not be read is in `problems`, a sentence each.
inline constexpr unsigned SITE_FETCH_S = 5;
SiteConfig findSite(const RoomLink& page);

class RoomTransport final : public Transport {
public:
    // Starts at once: opens the relay's socket and waits there. Null, with
    // *error, when the libraries cannot be set up.
    static std::unique_ptr<RoomTransport> start(const RoomConfig& config, std::string* error);
    // Closes the channel and the relay's socket.
    ~RoomTransport() override;
    RoomTransport(const RoomTransport&) = delete;
    RoomTransport& operator=(const RoomTransport&) = delete;

    void send(const uint8_t* data, size_t size) override;
    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override;
    // Runs the relay's socket and the peer until a datagram waits, or at
    // most `us` microseconds: true.
    bool waitForDatagram(int64_t us) override;

    WebLinkState state() const;
    // Why the link closed, by the page's names ("" while it is open or
    // opening): relayUnreachable, relayClosed, roomRefused (relayRefusal()
    // says which), roomIdle, peerLeftEarly, iceFailed, channelClosed, closed.
    std::string closeReason() const;
    // The relay's refusal's name (roomSpent, roomFull, noRoom, ...).
    std::string relayRefusal() const;
    // What lies behind the reason, for the player's console: the peer's
    // (rtcCloseReasonName: fingerprintMismatch, dtlsFailed, ...) or the
    // relay socket's failure in libsoup's words; "" when there is nothing.
    std::string closeDetail() const;
    // Direct or Relayed (through TURN) once the channel is open.
    RtcPath path() const;

    // The end that came before the match, as the page names it, or "" when
    // none did: the link closed before the match (a channel closed before it
    // is the other side gone, peerLeftEarly); or, when the session ended
    // with `noAnswer` while the channel never opened, what stood between the
    // two (relayUnreachable while this side waited at the relay, else
    // iceFailed), which the other side then hears through the relay.
    std::string endBeforeMatch(bool noAnswer);

    // The session's bytes handed to the channel and taken from it; the UDP
    // datagrams and bytes under them (ICE, DTLS, SCTP; no IP/UDP headers).
    uint64_t bytesSent() const;
    uint64_t bytesReceived() const;
    uint64_t udpPacketsSent() const;
    uint64_t udpBytesSent() const;
    uint64_t udpPacketsReceived() const;
    uint64_t udpBytesReceived() const;

    struct Impl;

private:
    explicit RoomTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
