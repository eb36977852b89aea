// enet_stranger ADDRESS PORT SECONDS [--claim wrong|replayed|none]: a third
// party at a host's port. For SECONDS it connects through ENet to
// ADDRESS:PORT again and again, and while ENet holds a connection sends a
// well-formed session packet every 5 ms, Hellos and Inputs in turn. Then
// prints "connected N times, sent M packets" and exits 0; 2 when the
// arguments are wrong or nothing can be bound.
//
// With --claim it claims a dropped player's seat instead (net/session.h):
// it asks again every 500 ms until a connection holds, says Rejoin, and
// answers the challenge with a proof made with a secret of its own (wrong),
// with a proof for a nonce it was not given (replayed: an old proof), or
// sends Inputs and never a proof (none). It stops once the host turns it
// away and adds ", refused as NAME" (the host's reason, "not refused" when
// none came within SECONDS).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <algorithm>
#include <string>
#include <thread>

#include "net/enet_transport.h"
#include "net/hmac_sha256.h"
#include "net/wire.h"

namespace {

// The seat claimed: what the claimer sends in each 5 ms step. Returns
// whether the host turned it away.
struct Claim {
    std::string how;
    bool challenged = false;
    Packet challenge;

    void heard(const uint8_t* data, size_t size) {
        Packet p;
        if (readPacket(data, size, &p) == PacketRefusal::Accepted && p.kind == PacketKind::Challenge) {
            challenge = p;
            challenged = true;
        }
    }

    Packet next(uint32_t n) const {
        Packet p;
        p.sentAt = n;
        if (how == "none") {
            p.kind = PacketKind::Inputs;
            p.firstInput = n;
            p.inputCount = 4;
            return p;
        }
        if (!challenged) {
            p.kind = PacketKind::Rejoin;
            return p;
        }
        p.kind = PacketKind::Proof;
        p.nonce = challenge.nonce;
        if (how == "replayed") p.nonce[0] ^= 1;  // the nonce of another challenge
        const uint8_t secret[SECRET_BYTES] = {'n', 'o', 't', ' ', 'i', 't'};
        uint8_t message[1 + NONCE_BYTES] = {1};
        std::copy(p.nonce.begin(), p.nonce.end(), message + 1);
        p.proof = hmacSha256(secret, sizeof secret, message, sizeof message);
        return p;
    }
};

int claimSeat(EnetTransport& transport, const std::string& how, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Claim claim;
    claim.how = how;
    long connections = 0, sent = 0;
    bool was = false;
    uint8_t buffer[MAX_PACKET_BYTES], wire[MAX_PACKET_BYTES];
    size_t size = 0;
    auto lastTry = std::chrono::steady_clock::now();
    for (uint32_t n = 1; std::chrono::steady_clock::now() < end && !transport.refusedAsNewcomer(); ++n) {
        while (transport.receive(buffer, sizeof buffer, &size)) claim.heard(buffer, std::min(size, sizeof buffer));
        const bool now = transport.connected();
        if (now && !was) ++connections;
        was = now;
        if (now) {
            const size_t length = writePacket(claim.next(n), wire, sizeof wire);
            if (length > 0) {
                transport.send(wire, length);
                ++sent;
            }
        } else if (std::chrono::steady_clock::now() - lastTry > std::chrono::milliseconds(500)) {
            transport.seekPeer();  // turned away as busy while the seat was not open yet
            lastTry = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::optional<NewcomerRefusal> refused = transport.refusedAsNewcomer();
    std::printf("connected %ld times, sent %ld packets, refused as %s\n", connections, sent,
                refused ? newcomerRefusalName(*refused) : "not refused");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool claiming = argc == 6 && std::string(argv[4]) == "--claim";
    if (argc != 4 && !claiming) {
        std::fprintf(stderr, "usage: enet_stranger ADDRESS PORT SECONDS [--claim wrong|replayed|none]\n");
        return 2;
    }
    if (claiming && std::string(argv[5]) != "wrong" && std::string(argv[5]) != "replayed" &&
        std::string(argv[5]) != "none") {
        std::fprintf(stderr, "enet_stranger: --claim wrong, replayed or none\n");
        return 2;
    }
    const long port = std::strtol(argv[2], nullptr, 10);
    const double seconds = std::strtod(argv[3], nullptr);
    if (port <= 0 || port > 65535 || !(seconds > 0 && seconds < 60)) {
        std::fprintf(stderr, "enet_stranger: a port of 1 to 65535 and 0 to 60 seconds, please\n");
        return 2;
    }
    std::string error;
    auto transport = EnetTransport::connect(argv[1], static_cast<uint16_t>(port), "", &error);
    if (!transport) {
        std::fprintf(stderr, "enet_stranger: %s\n", error.c_str());
        return 2;
    }
    if (claiming) return claimSeat(*transport, argv[5], seconds);
    Packet hello;
    hello.kind = PacketKind::Hello;
    hello.sentAt = 1;
    hello.versions = {PROTOCOL_VERSION, "stranger"};
    Packet inputs;
    inputs.kind = PacketKind::Inputs;
    inputs.sentAt = 1;
    inputs.inputCount = 4;
    uint8_t wire[MAX_PACKET_BYTES];

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long connections = 0, sent = 0;
    bool was = false;
    uint8_t buffer[MAX_PACKET_BYTES];
    size_t size = 0;
    for (uint32_t n = 1; std::chrono::steady_clock::now() < end; ++n) {
        while (transport->receive(buffer, sizeof buffer, &size)) {
        }
        const bool now = transport->connected();
        if (now && !was) ++connections;
        was = now;
        if (now) {
            Packet& p = n % 2 ? hello : inputs;
            p.sentAt = n;
            inputs.firstInput = n;
            const size_t length = writePacket(p, wire, sizeof wire);
            if (length > 0) {
                transport->send(wire, length);
                ++sent;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("connected %ld times, sent %ld packets\n", connections, sent);
    return 0;
}
