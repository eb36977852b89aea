// Transport: what the session layer sends its packets through. It carries
// unreliable datagrams to and from one peer: a datagram may be lost,
// duplicated or overtaken, but arrives whole or not at all. Backends:
// net/enet_transport.h (UDP through ENet, the desktop's), net/web_transport.h
// (a WebRTC data channel, the browser's) and net/link_pair.h (an in-process
// pair, for tests).
//
// Clock: the time the session keeps, in microseconds; monotonic. Injectable
// so that tests run matches on simulated time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

using Clock = std::function<int64_t()>;

// Why the far end turned this side away before any datagram passed, where a
// backend learns it: PeerBusy, a host that already plays with someone else.
enum class TransportRefusal : uint8_t { None, PeerBusy };

// Who sent a datagram: THE_PEER, or a newcomer the backend let through (a
// player coming back on a new connection, from a new address perhaps, until
// the session takes or refuses it). Newcomers are numbered from 1.
using PeerId = uint32_t;
inline constexpr PeerId THE_PEER = 0;

// Why the session turned a newcomer away; it travels to the newcomer where a
// backend can say it (ENet: as the disconnection's data).
enum class NewcomerRefusal : uint8_t {
    WrongProof = 1,  // its proof was not made with the match's secret
    StaleProof = 2,  // it answered a challenge it was not given, or one already answered
    NoProof = 3,     // it sent something else, or nothing in time
    SeatTaken = 4,   // the seat went to another who proved himself
};
// The refusal's name for other parts and logs ("wrongProof"); null for a number that is none.
const char* newcomerRefusalName(NewcomerRefusal refusal);

// The machine's monotonic clock.
inline int64_t steadyClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Transport {
public:
    virtual ~Transport() = default;

    // Sends one datagram to the peer, or drops it when there is no peer yet
    // (the session resends what matters).
    virtual void send(const uint8_t* data, size_t size) = 0;

    // Takes the oldest datagram waiting: copies at most `capacity` bytes of it
    // to `buffer` and sets *size to its whole length, which may exceed
    // `capacity` (the caller refuses such a datagram). False when none waits.
    virtual bool receive(uint8_t* buffer, size_t capacity, size_t* size) = 0;

    // Waits until a datagram may be waiting, or at most `us` microseconds:
    // true. False, at once, from a backend that cannot wait on its source
    // (the in-process pair, the browser's data channel): the caller then
    // sleeps its own way.
    virtual bool waitForDatagram(int64_t us) {
        (void)us;
        return false;
    }

    // Whether the peer refused this side (None from a backend that cannot
    // tell); once set, it stays.
    virtual TransportRefusal refusal() const { return TransportRefusal::None; }

    // Coming back. A backend that cannot tell a newcomer from the peer keeps
    // these defaults: every datagram is the peer's, and a player who comes
    // back does so on the same channel.
    //
    // Who sent the datagram receive() gave last.
    virtual PeerId sender() const { return THE_PEER; }
    // Sends to one who sent us something: the peer or a newcomer.
    virtual void sendTo(PeerId who, const uint8_t* data, size_t size) {
        if (who == THE_PEER) send(data, size);
    }
    // Host: while the seat is open (the peer is gone), newcomers' datagrams
    // come through to the session; while it is closed, a newcomer is turned
    // away as busy before the session sees it.
    virtual void openSeat(bool open) { (void)open; }
    // The newcomer proved he is the peer: from now on he is THE_PEER, and the
    // old connection is let go.
    virtual void takeNewcomer(PeerId who) { (void)who; }
    // The newcomer is turned away, told why where the backend can.
    virtual void refuseNewcomer(PeerId who, NewcomerRefusal why) {
        (void)who;
        (void)why;
    }
    // Joiner: gives up the connection to the far end, which may be dead (this
    // side may have moved), and starts a fresh one; a host's refusal of it as
    // busy is not final (refusal() stays None), its seat may open later.
    virtual void seekPeer() {}
};

inline const char* newcomerRefusalName(NewcomerRefusal refusal) {
    switch (refusal) {
        case NewcomerRefusal::WrongProof: return "wrongProof";
        case NewcomerRefusal::StaleProof: return "staleProof";
        case NewcomerRefusal::NoProof: return "noProof";
        case NewcomerRefusal::SeatTaken: return "seatTaken";
    }
    return nullptr;
}
