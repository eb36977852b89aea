// A browser page's end of an online session over the browser transport,
// for tests: a toy game stepped from both players' inputs, the same session
// layer the game plays through, and the datagrams carried by WebRTC between
// two pages that met through the relay.
//
//   arguments: RELAY_URL ROOM host|guest TICKS
//
// The local player's input at his k-th tick is a byte from a fixed formula
// of k and the side, so both pages know what each sent. The host leaves
// once the guest must have confirmed TICKS ticks too; the guest plays until
// the session ends. Only the first TICKS confirmed ticks are reported.
// The page then finds window.probeResult: {opened (ms from start to the
// channel's opening), end (endReasonName of how the session ended),
// confirmed (ticks), inputs (the confirmed ticks' inputs, hex, host then
// guest per tick), digest (the toy state after the last of the first TICKS
// confirmed ticks), delay, bytesSent, bytesReceived, rollbacks}, or
// {failed: reason, refusal} when the link never opened (the names WebTransport gives).
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session.h"
#include "net/web_transport.h"

namespace {

struct Toy {
    uint32_t ticks = 0;
    uint32_t mix = 2166136261u;
};

NetInput inputAt(bool host, uint64_t k) {
    return static_cast<NetInput>(((k / 7) * (host ? 37 : 91) + (host ? 1 : 2)) & 0x3F);
}

void report(const std::string& json) {
    EM_ASM({ window.probeResult = JSON.parse(UTF8ToString($0)); }, json.c_str());
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        report("{\"failed\":\"usage: RELAY_URL ROOM host|guest TICKS\"}");
        return 2;
    }
    const bool host = std::strcmp(argv[3], "host") == 0;
    const Tick ticks = static_cast<Tick>(std::strtoul(argv[4], nullptr, 10));
    const double started = emscripten_get_now();

    WebTransport link(WebLinkConfig{argv[1], argv[2], host, "[]", ""});
    while (link.state() == WebLinkState::Waiting || link.state() == WebLinkState::Connecting) emscripten_sleep(5);
    if (link.state() != WebLinkState::Open) {
        report("{\"failed\":" + quoted(link.closeReason()) + ",\"refusal\":" + quoted(link.relayRefusal()) + "}");
        return 1;
    }
    const double opened = emscripten_get_now() - started;

    static Toy toy;
    static std::string inputs;
    static uint32_t digest = 0;
    GameCallbacks game;
    game.save = [](std::vector<uint8_t>& out) {
        out.resize(sizeof toy);
        std::memcpy(out.data(), &toy, sizeof toy);
    };
    game.load = [](const std::vector<uint8_t>& in) { std::memcpy(&toy, in.data(), sizeof toy); };
    game.advance = [](Tick, const NetInputs& in) {
        toy.mix = (toy.mix ^ in[0] ^ (uint32_t{in[1]} << 8) ^ (toy.ticks << 16)) * 16777619u;
        ++toy.ticks;
    };
    game.confirmed = [ticks](Tick t, const NetInputs& in, const std::vector<uint8_t>& after) {
        if (t >= ticks) return;
        char hex[5];
        std::snprintf(hex, sizeof hex, "%02x%02x", in[0], in[1]);
        inputs += hex;
        Toy state;
        std::memcpy(&state, after.data(), sizeof state);
        digest = state.mix;
    };
    SessionConfig config;
    config.role = host ? Role::Host : Role::Join;
    config.gameVersion = "link-probe";
    config.tickUs = 30'000;
    config.dropLimitUs = 60'000'000;
    // One delay for the whole match, so that the test can tell which input
    // each tick carries: the automatic one may rise on a jittery link.
    config.fixedDelay = 1;
    Session session(config, game, link);
    uint64_t k = 0;
    bool left = false;
    while (session.state() != SessionState::Ended) {
        session.poll();
        if (session.tickDue()) session.tick(inputAt(host, k++));
        // The guest can be at most its delay and the prediction's reach
        // behind what the host confirmed: past that it has confirmed the
        // first TICKS ticks too when the goodbye comes.
        if (host && !left && session.confirmedTicks() >= ticks + MAX_INPUT_DELAY + MAX_PREDICTION + 1) {
            session.leave();
            left = true;
        }
        const int64_t waitMs = session.waitUs() / 1000;
        emscripten_sleep(static_cast<unsigned>(waitMs < 1 ? 1 : waitMs > 30 ? 30 : waitMs));
    }
    const SessionStats& stats = session.stats();
    report("{\"opened\":" + std::to_string(opened) + ",\"end\":" + quoted(endReasonName(session.end().reason)) +
           ",\"confirmed\":" + std::to_string(session.confirmedTicks()) + ",\"inputs\":\"" + inputs +
           "\",\"digest\":" + std::to_string(digest) + ",\"delay\":" + std::to_string(session.inputDelay()) +
           ",\"bytesSent\":" + std::to_string(link.bytesSent()) +
           ",\"bytesReceived\":" + std::to_string(link.bytesReceived()) +
           ",\"rollbacks\":" + std::to_string(stats.rollbacks) + "}");
    return 0;
}
