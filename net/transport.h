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
};
