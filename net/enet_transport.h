// EnetTransport: the session's datagrams over UDP, through ENet. The only
// file that sees ENet; linked by the desktop programs alone.
//
// Every datagram goes unsequenced and unreliable: a lost one is not sent
// again and a late one does not hold back the others (the session resends
// what matters itself). ENet's own time-outs are set far beyond the session's,
// so that ENet never ends a connection the session still holds, and its
// packet throttle never drops a datagram. One peer per transport: a host
// accepts the first that connects and refuses every other (see PeerRefusal),
// taking back only the first's own address and port if it reconnects; a
// joiner keeps trying to connect until the host answers, or until the host
// refuses it (refusal(): the refusal travels as ENet's disconnect data).
//
// Coming back (net/transport.h): while the session holds the host's seat
// open, a new connection, from any address and port, is a newcomer whose
// datagrams reach the session for its proof; it becomes the peer when the
// session takes it, and is disconnected with the session's reason
// (NewcomerRefusal, as disconnect data NEWCOMER_REFUSAL_BASE + reason) when
// it does not. A joiner's seekPeer drops its connection without a word (it
// may be dead) and connects afresh, from whatever address it has now; once
// it has played, the host's busy refusal is no longer final.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/transport.h"

struct _ENetHost;
struct _ENetPeer;

// Why a host refused an ENet connection. The session never sees a refused
// peer's datagrams.
enum class PeerRefusal : uint8_t {
    None,
    SecondPeer,       // another peer while the first is connected
    NotTheFirstPeer,  // after the first went, a peer from another address or port
};

// The words for a refusal ("a second peer while the first is connected").
const char* describePeerRefusal(PeerRefusal refusal);

// A newcomer's refusal travels as this plus its NewcomerRefusal.
inline constexpr uint32_t NEWCOMER_REFUSAL_BASE = 16;

class EnetTransport : public Transport {
public:
    // listen: binds UDP `bindAddress`:`port` ("" for every address, port 0
    // for any free one) and waits for one peer. Null and *error set when the
    // address cannot be bound.
    static std::unique_ptr<EnetTransport> listen(const std::string& bindAddress, uint16_t port,
                                                 std::string* error);
    // connect: binds an ephemeral UDP port on `bindAddress` ("" for every
    // address) and connects to `address`:`port`, a name or a numeric address.
    // Null and *error set when either cannot be resolved or bound.
    static std::unique_ptr<EnetTransport> connect(const std::string& address, uint16_t port,
                                                  const std::string& bindAddress, std::string* error);
    ~EnetTransport() override;

    void send(const uint8_t* data, size_t size) override;
    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override;
    // Waits on the socket; back at once while ENet holds events already read.
    bool waitForDatagram(int64_t us) override;
    // Joiner: PeerBusy once the host refused it (see PeerRefusal).
    TransportRefusal refusal() const override { return refusal_; }
    PeerId sender() const override { return sender_; }
    void sendTo(PeerId who, const uint8_t* data, size_t size) override;
    void openSeat(bool open) override { seatOpen_ = open; }
    void takeNewcomer(PeerId who) override;
    void refuseNewcomer(PeerId who, NewcomerRefusal why) override;
    void seekPeer() override;
    // Joiner: the session's reason when the host turned this connection away
    // as a newcomer, the newest; none before.
    std::optional<NewcomerRefusal> refusedAsNewcomer() const { return refusedAsNewcomer_; }

    // The UDP port bound here.
    uint16_t localPort() const;
    // The machine's IPv4 addresses other than loopback, on interfaces that
    // are up, in the system's order without repeats ("192.168.1.20"): where
    // a joiner may reach a host listening on every address. Empty when there
    // is none or the system cannot tell.
    static std::vector<std::string> reachableAddresses();
    // True while ENet holds a connection to the peer.
    bool connected() const;
    // ENet's packet throttle towards the peer, out of 32 (32: nothing dropped).
    uint32_t packetThrottle() const;
    // UDP datagrams and bytes this end has sent, ENet's own headers,
    // acknowledgements and pings included.
    uint64_t udpPacketsSent() const;
    uint64_t udpBytesSent() const;
    // The same of the datagrams that came to this end's port, from anyone.
    uint64_t udpPacketsReceived() const;
    uint64_t udpBytesReceived() const;
    // Host: the connections refused, the last one's reason, and the datagrams
    // that came from refused peers before ENet let them go.
    uint64_t peersRefused() const { return peersRefused_; }
    PeerRefusal lastPeerRefusal() const { return lastPeerRefusal_; }
    uint64_t strangerDatagrams() const { return strangerDatagrams_; }

    EnetTransport(const EnetTransport&) = delete;
    EnetTransport& operator=(const EnetTransport&) = delete;

private:
    EnetTransport() = default;
    void adopt(_ENetPeer* peer);
    void connected(_ENetPeer* peer);
    void refuse(_ENetPeer* peer, PeerRefusal why);
    void sendThrough(_ENetPeer* peer, const uint8_t* data, size_t size);
    struct Newcomer {
        PeerId who;
        _ENetPeer* peer;
    };
    std::vector<Newcomer>::iterator newcomer(PeerId who);

    _ENetHost* host_ = nullptr;
    _ENetPeer* peer_ = nullptr;
    bool joining_ = false;
    bool connected_ = false;
    uint32_t targetHost_ = 0;
    uint16_t targetPort_ = 0;
    // Host: the first peer's address, once one connected.
    bool hadPeer_ = false;
    uint32_t firstHost_ = 0;
    uint16_t firstPort_ = 0;
    uint64_t peersRefused_ = 0;
    PeerRefusal lastPeerRefusal_ = PeerRefusal::None;
    uint64_t strangerDatagrams_ = 0;
    TransportRefusal refusal_ = TransportRefusal::None;
    PeerId sender_ = THE_PEER;
    bool seatOpen_ = false;
    std::vector<Newcomer> newcomers_;
    PeerId nextNewcomer_ = 1;
    bool played_ = false;  // a datagram came from the peer: it played
    std::optional<NewcomerRefusal> refusedAsNewcomer_;
};
