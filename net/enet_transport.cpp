#include "net/enet_transport.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace {

// ENet is initialised while any transport lives.
int liveTransports = 0;

bool initialise(std::string* error) {
    if (liveTransports == 0 && enet_initialize() != 0) {
        *error = "the network library could not start";
        return false;
    }
    ++liveTransports;
    return true;
}

void release() {
    if (--liveTransports == 0) enet_deinitialize();
}

// A numeric address, or else a name looked up.
bool resolve(const std::string& name, uint16_t port, ENetAddress* out, std::string* error) {
    out->port = port;
    if (name.empty()) {
        out->host = ENET_HOST_ANY;
        return true;
    }
    if (enet_address_set_host_ip(out, name.c_str()) == 0 || enet_address_set_host(out, name.c_str()) == 0)
        return true;
    *error = "unknown address " + name;
    return false;
}

// Beyond the minute a match waits for a player who dropped: the session
// decides when a peer is gone.
constexpr enet_uint32 ENET_TIMEOUT_LIMIT = 64;
constexpr enet_uint32 ENET_TIMEOUT_MINIMUM_MS = 75'000;
constexpr enet_uint32 ENET_TIMEOUT_MAXIMUM_MS = 90'000;
// A host's slots: its peer, the newcomers the session may be asking for a
// proof, and one beyond (see createHost).
constexpr size_t HOST_SLOTS = 8;
// ENet pings a peer it has heard no acknowledgement from for this long; the
// session's own packets flow every tick, so its pings (and their
// acknowledgements) need not come often.
constexpr enet_uint32 ENET_PING_INTERVAL_MS = 2'000;
// Our packets are a few dozen bytes; ENet refuses anything much larger
// before it allocates for it.
constexpr size_t ENET_MAXIMUM_PACKET = 4096;
constexpr size_t ENET_MAXIMUM_WAITING = 64 * 1024;

// `peers` slots: a host keeps one beyond its peer, so that a stranger's
// connection reaches receive() to be refused and counted, where with no slot
// free ENet would ignore it unseen.
ENetHost* createHost(const ENetAddress& bind, size_t peers, std::string* error) {
    ENetHost* host = enet_host_create(&bind, peers, 1, 0, 0);
    if (host == nullptr) {
        *error = "cannot use UDP port " + std::to_string(bind.port) + " (in use, or not allowed)";
        return nullptr;
    }
    host->maximumPacketSize = ENET_MAXIMUM_PACKET;
    host->maximumWaitingData = ENET_MAXIMUM_WAITING;
    return host;
}

}  // namespace

const char* describePeerRefusal(PeerRefusal refusal) {
    switch (refusal) {
        case PeerRefusal::None: return "no peer refused";
        case PeerRefusal::SecondPeer: return "a second peer while the first is connected";
        case PeerRefusal::NotTheFirstPeer: return "a peer other than the first, after the first went";
    }
    return "unknown refusal";
}

std::unique_ptr<EnetTransport> EnetTransport::listen(const std::string& bindAddress, uint16_t port,
                                                     std::string* error) {
    ENetAddress bind;
    if (!resolve(bindAddress, port, &bind, error) || !initialise(error)) return nullptr;
    std::unique_ptr<EnetTransport> t(new EnetTransport());
    t->host_ = createHost(bind, HOST_SLOTS, error);
    if (t->host_ == nullptr) return nullptr;
    return t;
}

std::unique_ptr<EnetTransport> EnetTransport::connect(const std::string& address, uint16_t port,
                                                      const std::string& bindAddress, std::string* error) {
    ENetAddress target, bind;
    if (!resolve(address, port, &target, error) || !resolve(bindAddress, 0, &bind, error) ||
        !initialise(error))
        return nullptr;
    std::unique_ptr<EnetTransport> t(new EnetTransport());
    t->host_ = createHost(bind, 1, error);
    if (t->host_ == nullptr) return nullptr;
    t->joining_ = true;
    t->targetHost_ = target.host;
    t->targetPort_ = target.port;
    t->adopt(enet_host_connect(t->host_, &target, 1, 0));
    if (t->peer_ == nullptr) {
        *error = "cannot connect to " + address;
        return nullptr;
    }
    return t;
}

// Every transport was made after initialise() succeeded.
EnetTransport::~EnetTransport() {
    if (host_ != nullptr) {
        if (peer_ != nullptr) enet_peer_disconnect_now(peer_, 0);
        enet_host_destroy(host_);
    }
    release();
}

void EnetTransport::adopt(ENetPeer* peer) {
    peer_ = peer;
    if (peer != nullptr)
        enet_peer_timeout(peer, ENET_TIMEOUT_LIMIT, ENET_TIMEOUT_MINIMUM_MS, ENET_TIMEOUT_MAXIMUM_MS);
}

// Once connected (configuring a peer still connecting breaks its handshake):
// no deceleration, so the throttle stays at its full scale and never drops an
// unreliable packet, however the round trip varies.
void EnetTransport::connected(ENetPeer* peer) {
    if (!hadPeer_) {
        hadPeer_ = true;
        firstHost_ = peer->address.host;
        firstPort_ = peer->address.port;
    }
    adopt(peer);
    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION,
                                 0);
    enet_peer_ping_interval(peer, ENET_PING_INTERVAL_MS);
    connected_ = true;
}

void EnetTransport::refuse(ENetPeer* peer, PeerRefusal why) {
    ++peersRefused_;
    lastPeerRefusal_ = why;
    // The refusal's number goes with the disconnection: the joiner's
    // transport reads it as the host being busy (an older one, as a host not
    // there yet).
    enet_peer_disconnect_now(peer, static_cast<enet_uint32>(why));
}

void EnetTransport::send(const uint8_t* data, size_t size) {
    if (!connected_ || peer_ == nullptr) return;
    sendThrough(peer_, data, size);
}

void EnetTransport::sendThrough(ENetPeer* peer, const uint8_t* data, size_t size) {
    ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_UNSEQUENCED);
    if (packet == nullptr) return;
    if (enet_peer_send(peer, 0, packet) != 0) {
        enet_packet_destroy(packet);
        return;
    }
    enet_host_flush(host_);
}

std::vector<EnetTransport::Newcomer>::iterator EnetTransport::newcomer(PeerId who) {
    return std::find_if(newcomers_.begin(), newcomers_.end(), [who](const Newcomer& n) { return n.who == who; });
}

void EnetTransport::sendTo(PeerId who, const uint8_t* data, size_t size) {
    if (who == THE_PEER) {
        send(data, size);
        return;
    }
    const auto found = newcomer(who);
    if (found != newcomers_.end()) sendThrough(found->peer, data, size);
}

// The old connection goes without a word (its far end may be gone or moved);
// the other newcomers are told the seat is taken.
void EnetTransport::takeNewcomer(PeerId who) {
    const auto found = newcomer(who);
    if (found == newcomers_.end()) return;
    ENetPeer* taken = found->peer;
    newcomers_.erase(found);
    for (const Newcomer& other : newcomers_)
        enet_peer_disconnect_now(other.peer, NEWCOMER_REFUSAL_BASE + static_cast<enet_uint32>(NewcomerRefusal::SeatTaken));
    newcomers_.clear();
    if (peer_ != nullptr) enet_peer_reset(peer_);
    peer_ = nullptr;
    connected(taken);
}

void EnetTransport::refuseNewcomer(PeerId who, NewcomerRefusal why) {
    const auto found = newcomer(who);
    if (found == newcomers_.end()) return;
    ++peersRefused_;
    enet_peer_disconnect_now(found->peer, NEWCOMER_REFUSAL_BASE + static_cast<enet_uint32>(why));
    newcomers_.erase(found);
}

void EnetTransport::seekPeer() {
    if (!joining_) return;
    if (peer_ != nullptr) enet_peer_reset(peer_);
    connected_ = false;
    ENetAddress target{targetHost_, targetPort_};
    adopt(enet_host_connect(host_, &target, 1, 0));
}

bool EnetTransport::receive(uint8_t* buffer, size_t capacity, size_t* size) {
    ENetEvent event;
    while (enet_host_service(host_, &event, 0) > 0) {
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                if (!joining_ && hadPeer_ && seatOpen_ && newcomers_.size() + 2 < HOST_SLOTS) {
                    // The seat is open: the session asks for a proof.
                    enet_peer_timeout(event.peer, ENET_TIMEOUT_LIMIT, ENET_TIMEOUT_MINIMUM_MS, ENET_TIMEOUT_MAXIMUM_MS);
                    newcomers_.push_back(Newcomer{nextNewcomer_++, event.peer});
                } else if (peer_ != nullptr && peer_ != event.peer) {
                    refuse(event.peer, PeerRefusal::SecondPeer);
                } else if (peer_ == nullptr && hadPeer_ && !joining_ &&
                           (event.peer->address.host != firstHost_ || event.peer->address.port != firstPort_)) {
                    refuse(event.peer, PeerRefusal::NotTheFirstPeer);
                } else {
                    connected(event.peer);
                }
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                if (event.peer != peer_) {
                    newcomers_.erase(std::remove_if(newcomers_.begin(), newcomers_.end(),
                                                    [&](const Newcomer& n) { return n.peer == event.peer; }),
                                     newcomers_.end());
                    break;
                }
                connected_ = false;
                peer_ = nullptr;
                if (joining_ && event.data > NEWCOMER_REFUSAL_BASE &&
                    newcomerRefusalName(static_cast<NewcomerRefusal>(event.data - NEWCOMER_REFUSAL_BASE)) != nullptr)
                    refusedAsNewcomer_ = static_cast<NewcomerRefusal>(event.data - NEWCOMER_REFUSAL_BASE);
                if (joining_ && !played_ && (event.data == static_cast<enet_uint32>(PeerRefusal::SecondPeer) ||
                                             event.data == static_cast<enet_uint32>(PeerRefusal::NotTheFirstPeer))) {
                    refusal_ = TransportRefusal::PeerBusy;  // the host plays with another: no retry
                } else if (joining_) {  // the host is not there yet, or went: try again
                    ENetAddress target{targetHost_, targetPort_};
                    adopt(enet_host_connect(host_, &target, 1, 0));
                }
                break;
            case ENET_EVENT_TYPE_RECEIVE: {
                const auto from = std::find_if(newcomers_.begin(), newcomers_.end(),
                                               [&](const Newcomer& n) { return n.peer == event.peer; });
                const bool ours = event.peer == peer_ || from != newcomers_.end();
                sender_ = from != newcomers_.end() ? from->who : THE_PEER;
                const size_t length = event.packet->dataLength;
                if (ours) std::memcpy(buffer, event.packet->data, std::min(capacity, length));
                enet_packet_destroy(event.packet);
                if (!ours) {
                    ++strangerDatagrams_;
                    break;
                }
                *size = length;
                played_ = true;
                return true;
            }
            case ENET_EVENT_TYPE_NONE: break;
        }
    }
    return false;
}

bool EnetTransport::waitForDatagram(int64_t us) {
    if (!enet_list_empty(&host_->dispatchQueue)) return true;  // events ENet has read already
    // To the microsecond: a wait in whole milliseconds (ENet's) would end up
    // to one early, and the caller would spin through the rest of it. A
    // signal ends it early too.
    const int64_t wait = std::max<int64_t>(us, 0);
    const timespec limit{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000 * 1000)};
    pollfd socket{host_->socket, POLLIN, 0};
    ppoll(&socket, 1, &limit, nullptr);
    return true;
}

uint16_t EnetTransport::localPort() const {
    ENetAddress address{};
    if (enet_socket_get_address(host_->socket, &address) != 0) return 0;
    return address.port;
}

std::vector<std::string> EnetTransport::reachableAddresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        sockaddr_in address;
        std::memcpy(&address, i->ifa_addr, sizeof address);
        if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) continue;
        if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
    }
    freeifaddrs(list);
    return found;
}

bool EnetTransport::connected() const { return connected_; }

uint32_t EnetTransport::packetThrottle() const { return peer_ == nullptr ? 0 : peer_->packetThrottle; }

uint64_t EnetTransport::udpPacketsSent() const { return host_->totalSentPackets; }

uint64_t EnetTransport::udpBytesSent() const { return host_->totalSentData; }

uint64_t EnetTransport::udpPacketsReceived() const { return host_->totalReceivedPackets; }

uint64_t EnetTransport::udpBytesReceived() const { return host_->totalReceivedData; }
