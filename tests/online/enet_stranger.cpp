// enet_stranger ADDRESS PORT SECONDS: a third party at a host's port. For
// SECONDS it connects through ENet to ADDRESS:PORT again and again, and while
// ENet holds a connection sends a well-formed session packet every 5 ms,
// Hellos and Inputs in turn. Then prints "connected N times, sent M packets"
// and exits 0; 2 when the arguments are wrong or nothing can be bound.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/enet_transport.h"
#include "net/wire.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: enet_stranger ADDRESS PORT SECONDS\n");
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
