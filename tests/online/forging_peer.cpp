// forging_peer SCRIPT --join HOST:PORT --record FILE: joins a match hosted at
// HOST:PORT exactly as the replay tool's joiner does (an ENet connection, the
// session, playOnline on the headless screen, SCRIPT's keys one line a tick,
// then ESC; --record writes the same recording), but beside every datagram
// of its own it sends, once the match runs, one forged datagram through the
// same connection, the kinds in turn, PER_KIND of each:
//   garbage         random bytes that are not a packet
//   oversized       more bytes than any packet holds (513 to 4096)
//   truncated       a copy of its newest packet cut short
//   replayed        one of its own datagrams of at least 30 sends before, again
//   wrong_version   a Hello or a Start of another protocol and game version
//   future_ticks    its newest Inputs, inputs, checksums and both acknowledgements
//                   a million ticks ahead, with random inputs and checksums
//   past_ticks      Inputs from tick 0 up to where the host already holds ours,
//                   random inputs and checksums, acknowledging nothing
//   input_bit_7     its newest Inputs with bit 7 set in every input, sent just
//                   before the real one, so that the host holds those bytes
// SCRIPT: one line per tick of decimal PC set-1 scan codes (0..127) separated
// by spaces, as the bed's players write them.
//
// stdout at the end: "forged: KIND N, KIND N, ..." (every kind, in the order
// above). Exit status: the match's (0 when a player left, 3 for a desync, 1
// for a lost connection or a recording that cannot be written); 2 for a bad
// command line or script.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/controls.h"
#include "game/frame_loop.h"
#include "game/key_record.h"
#include "game/online.h"
#include "game/online_options.h"
#include "game/playfield.h"
#include "gfx/headless_screen.h"
#include "gfx/input.h"
#include "net/enet_transport.h"
#include "net/wire.h"
#include "program_info.h"

namespace {

constexpr int PER_KIND = 30;
// Real sends before the first forged one: by then the match runs.
constexpr int ARMED_AFTER = 20;
constexpr size_t REPLAY_AGE = 30;
constexpr size_t KEPT_SENDS = 256;
constexpr uint32_t FAR_TICKS = 1'000'000;

enum Kind { Garbage, Oversized, Truncated, Replayed, WrongVersion, FutureTicks, PastTicks, InputBit7, KINDS };
const char* const KIND_NAMES[KINDS] = {"garbage",       "oversized",    "truncated",  "replayed",
                                       "wrong_version", "future_ticks", "past_ticks", "input_bit_7"};

using Bytes = std::vector<uint8_t>;

// Sends what the session sends, and a forged datagram beside each once armed.
class ForgingTransport : public Transport {
public:
    explicit ForgingTransport(Transport& real) : real_(real) {}

    void send(const uint8_t* data, size_t size) override {
        Bytes sent(data, data + size);
        ++sends_;
        const Kind kind = static_cast<Kind>(next_ % KINDS);
        Bytes forged;
        const bool forging = sends_ > ARMED_AFTER && next_ < KINDS * PER_KIND && forge(kind, sent, &forged);
        if (forging && kind == InputBit7) real_.send(forged.data(), forged.size());
        real_.send(data, size);
        if (forging && kind != InputBit7) real_.send(forged.data(), forged.size());
        if (forging) {
            ++counts_[kind];
            ++next_;
        }
        kept_.push_back(std::move(sent));
        if (kept_.size() > KEPT_SENDS) kept_.pop_front();
    }

    bool receive(uint8_t* buffer, size_t capacity, size_t* size) override {
        return real_.receive(buffer, capacity, size);
    }

    std::string summary() const {
        std::string line = "forged:";
        for (int k = 0; k < KINDS; ++k)
            line += std::string(k ? ", " : " ") + KIND_NAMES[k] + " " + std::to_string(counts_[k]);
        return line;
    }

private:
    uint32_t random() {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed_ >> 33);
    }

    Bytes encode(const Packet& p) {
        Bytes out(MAX_PACKET_BYTES);
        out.resize(writePacket(p, out.data(), out.size()));
        return out;
    }

    // The forged datagram of `kind` beside `sent`; false when `sent` cannot
    // give one (then the kind waits for the next send).
    bool forge(Kind kind, const Bytes& sent, Bytes* out) {
        Packet p;
        const bool inputs = readPacket(sent.data(), sent.size(), &p) == PacketRefusal::Accepted &&
                            p.kind == PacketKind::Inputs;
        switch (kind) {
            case Garbage:
                out->resize(1 + random() % 200);
                for (uint8_t& b : *out) b = static_cast<uint8_t>(random());
                if ((*out)[0] == 'K') (*out)[0] = 'X';
                return true;
            case Oversized: {
                static constexpr size_t SIZES[] = {MAX_PACKET_BYTES + 1, 1000, 1500, 4096};
                out->resize(SIZES[counts_[kind] % 4]);
                for (uint8_t& b : *out) b = static_cast<uint8_t>(random());
                std::copy(sent.begin(), sent.end(), out->begin());
                return true;
            }
            case Truncated:
                if (sent.size() < 2) return false;
                out->assign(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(random() % sent.size()));
                return true;
            case Replayed:
                if (kept_.size() < REPLAY_AGE) return false;
                *out = kept_[random() % (kept_.size() - REPLAY_AGE + 1)];
                return true;
            case WrongVersion: {
                Packet hello = p;
                hello.kind = counts_[kind] % 2 ? PacketKind::Start : PacketKind::Hello;
                hello.versions = {static_cast<uint16_t>(PROTOCOL_VERSION + 1 + random() % 1000), "forged 9.9"};
                *out = encode(hello);
                return !out->empty();
            }
            case FutureTicks:
                if (!inputs) return false;
                p.firstInput += FAR_TICKS;
                p.inputAck += FAR_TICKS;
                p.firstChecksum += FAR_TICKS;
                p.checksumAck += FAR_TICKS;
                p.inputCount = MAX_INPUTS_PER_PACKET;
                p.checksumCount = MAX_CHECKSUMS_PER_PACKET;
                for (uint8_t& b : p.inputs) b = static_cast<uint8_t>(random());
                for (uint32_t& c : p.checksums) c = random();
                *out = encode(p);
                return !out->empty();
            case PastTicks:
                // The host holds our inputs before firstInput and our checksums
                // before firstChecksum: it acknowledged them.
                if (!inputs || p.firstInput == 0 || p.firstChecksum == 0) return false;
                p.inputCount = static_cast<uint8_t>(std::min<uint32_t>(p.firstInput, MAX_INPUTS_PER_PACKET));
                p.checksumCount = static_cast<uint8_t>(std::min<uint32_t>(p.firstChecksum, MAX_CHECKSUMS_PER_PACKET));
                p.firstInput = 0;
                p.firstChecksum = 0;
                p.inputAck = 0;
                p.checksumAck = 0;
                for (uint8_t& b : p.inputs) b = static_cast<uint8_t>(random());
                for (uint32_t& c : p.checksums) c = random();
                *out = encode(p);
                return !out->empty();
            case InputBit7:
                if (!inputs || p.inputCount == 0) return false;
                for (uint32_t i = 0; i < p.inputCount; ++i) p.inputs[i] |= 0x80;
                *out = encode(p);
                return !out->empty();
            case KINDS: break;
        }
        return false;
    }

    Transport& real_;
    uint64_t seed_ = 11;
    long sends_ = 0;
    int next_ = 0;  // forged so far, all kinds: the next kind is next_ % KINDS
    int counts_[KINDS] = {};
    std::deque<Bytes> kept_;
};

[[noreturn]] void fail(int status, const std::string& message) {
    std::fprintf(stderr, "forging_peer: %s\n", message.c_str());
    std::exit(status);
}

std::vector<std::vector<int>> readScript(const std::string& path) {
    std::ifstream file(path);
    if (!file) fail(2, "cannot read " + path);
    std::vector<std::vector<int>> ticks;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::vector<int> held;
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            const long code = std::strtol(word.c_str(), &end, 10);
            if (*end != '\0' || code < 0 || code >= KEY_COUNT)
                fail(2, path + ":" + std::to_string(ticks.size() + 1) + ": \"" + word + "\" is not a scan code");
            held.push_back(keyInput(static_cast<int>(code)));
        }
        ticks.push_back(std::move(held));
    }
    return ticks;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::string(argv[2]) != "--join" || std::string(argv[4]) != "--record") {
        std::fprintf(stderr, "usage: forging_peer SCRIPT --join HOST:PORT --record FILE\n");
        return 2;
    }
    const std::vector<std::vector<int>> script = readScript(argv[1]);
    OnlineOptions options;
    std::string error;
    int i = 2;
    if (takeOnlineOption(4, argv, i, options, error) != OptionTaken::Taken) fail(2, error);
    if (const std::string why = checkOnlineOptions(options); !why.empty()) fail(2, why);
    static KeyRecord record;
    if (!record.open(argv[5], error)) fail(1, "cannot write " + std::string(argv[5]) + ": " + error);
    record.comment("korvastrum-replay FILE");

    const std::unique_ptr<EnetTransport> enet = EnetTransport::connect(options.address, options.port, "", &error);
    if (!enet) fail(1, error);
    ForgingTransport forging(*enet);

    Match match;
    useHeadlessScreen();
    if (!startUp(match, oneTankBinding(tankOfRole(Role::Join)))) fail(1, "cannot open the headless screen");

    size_t localTick = 0;
    long long round = 1;
    OnlineIo io;
    io.read = [&] {
        const bool scripted = localTick < script.size();
        headlessSetInputs(scripted ? script[localTick++] : std::vector<int>{});
        Controls controls = readOnlineControls();
        controls.escape = controls.escape || !scripted;
        return controls;
    };
    io.sleep = [](int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); };
    io.say = [](const std::string& line) { std::fprintf(stderr, "forging_peer: %s\n", line.c_str()); };
    io.frame = [&round](Tick, const PlayState&, const std::optional<RoundOutcome>& outcome) {
        if (outcome) record.roundEnded(round++, *outcome);
    };
    io.confirmed = [](Tick, const Controls& controls) {
        record.read(controls);
        record.tickDone();
    };
    const OnlineResult result =
        playOnline(match, onlineSessionConfig(*options.role, PROGRAM_VERSION, options.delay), forging, io,
                   onlineStartTexts(options, options.port));
    std::printf("%s\n", forging.summary().c_str());
    std::fflush(stdout);
    if (!record.close()) fail(1, "cannot write " + std::string(argv[5]) + ": the recording is incomplete");
    releaseSprites(match.sprites);
    return result.exitStatus;
}
