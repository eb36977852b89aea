// Fuzz target: any bytes as a packet of the session layer.
//
// A packet the reader accepts must write back to exactly its own bytes (the
// format has one spelling for each packet). Then the bytes go, as if from the
// peer, to a session in the middle of a match, after each of 20 ticks: the
// session may refuse or ignore them, but must never read outside a buffer,
// store without bound, or fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/link_pair.h"
#include "net/session.h"
#include "net/wire.h"

namespace {

void roundTrip(const uint8_t* data, size_t size) {
    Packet p;
    if (readPacket(data, size, &p) != PacketRefusal::Accepted) return;
    uint8_t out[MAX_PACKET_BYTES];
    const size_t n = writePacket(p, out, sizeof out);
    if (n != size || std::memcmp(out, data, size) != 0) std::abort();
}

struct Counter {
    uint32_t value = 0;
    GameCallbacks callbacks() {
        GameCallbacks g;
        g.save = [this](std::vector<uint8_t>& out) {
            out.resize(sizeof value);
            std::memcpy(out.data(), &value, sizeof value);
        };
        g.load = [this](const std::vector<uint8_t>& in) {
            if (in.size() == sizeof value) std::memcpy(&value, in.data(), sizeof value);
        };
        g.advance = [this](Tick, const NetInputs& in) { value = value * 31 + in[0] + in[1] * 7u; };
        return g;
    }
};

void intoAMatch(const uint8_t* data, size_t size) {
    int64_t now = 0;
    LinkPair pair([&] { return now; }, 1, LinkConditions{2000, 0, 0, 0, 0}, LinkConditions{2000, 0, 0, 0, 0});
    Counter hostGame, joinGame;
    SessionConfig config;
    config.gameVersion = "fuzz";
    config.clock = [&] { return now; };
    config.tickUs = 1000;
    config.dropLimitUs = 60'000'000;
    Session host(config, hostGame.callbacks(), pair.a());
    config.role = Role::Join;
    Session join(config, joinGame.callbacks(), pair.b());
    int ticks = 0;
    for (int step = 0; step < 400 && ticks < 20; ++step) {
        now += 500;
        host.poll();
        join.poll();
        if (host.tickDue()) {
            host.tick(static_cast<NetInput>(step));
            ++ticks;
            pair.b().send(data, size);  // from the joiner's side, to the host
        }
        if (join.tickDue()) join.tick(static_cast<NetInput>(step * 3));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    roundTrip(data, size);
    intoAMatch(data, size);
    return 0;
}
