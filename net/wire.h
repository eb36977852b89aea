// The session layer's packets: their kinds, their layout on the wire, and the
// one reader every received datagram goes through.
//
// Every packet starts with the same 15-byte header (little-endian):
//   'K' 'N'      two bytes that mark our packets
//   kind         u8, a PacketKind
//   sentAt       u32, the sender's clock in microseconds (low 32 bits, never 0)
//   echoOf       u32, the sentAt of the newest packet the sender has received
//                from us, 0 before any
//   echoHeld     u32, microseconds between receiving that packet and sending
//                this one
// and a body that depends on the kind; docs/online.md lists each. Hello, Start
// and Goodbye keep their layout in every protocol version, so that two
// different versions can still tell each other so.
//
// Protocol 2 added the match's secret (after the schedule of the joiner's
// first Inputs packets, until the host acknowledges an input: then it holds
// the secret) and the three packets by which a player who dropped comes
// back: Rejoin, Challenge and Proof.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint16_t PROTOCOL_VERSION = 2;
inline constexpr size_t MAX_PACKET_BYTES = 512;
inline constexpr size_t PACKET_HEADER_BYTES = 15;
inline constexpr size_t MAX_INPUTS_PER_PACKET = 64;
inline constexpr size_t MAX_CHECKSUMS_PER_PACKET = 16;
inline constexpr size_t MAX_VERSION_TEXT = 32;
inline constexpr size_t SECRET_BYTES = 32;  // the match's secret: 256 random bits
inline constexpr size_t NONCE_BYTES = 16;   // a challenge: 128 random bits
inline constexpr size_t PROOF_BYTES = 32;   // HMAC-SHA256

enum class PacketKind : uint8_t {
    Hello = 1,       // joiner -> host: "I want to play", with versions
    Start = 2,       // host -> joiner: "the match starts", with versions
    StartAck = 3,    // joiner -> host: Start arrived
    Inputs = 4,      // both ways, once a tick: inputs, checksums, timing
    Goodbye = 5,     // either way: the match ends, and why
    GoodbyeAck = 6,  // Goodbye arrived
    Rejoin = 7,      // a player who dropped: "let me back in"
    Challenge = 8,   // its answer: a fresh nonce to prove the secret against
    Proof = 9,       // the HMAC of the nonce under the secret, and the inputs held
};


enum class GoodbyeReason : uint8_t {
    Left = 1,             // the player left (ESC)
    Desync = 2,           // confirmed checksums differed at `tick`
    VersionMismatch = 3,  // the sender cannot play with the receiver's versions
};

struct Versions {
    uint16_t protocol = 0;
    std::string game;  // 1 to MAX_VERSION_TEXT printable ASCII characters

    friend bool operator==(const Versions&, const Versions&) = default;
};

// One packet, read or to be written. Only the fields of its kind are used.
struct Packet {
    PacketKind kind = PacketKind::Inputs;
    uint32_t sentAt = 0;
    uint32_t echoOf = 0;
    uint32_t echoHeld = 0;

    Versions versions;  // Hello, Start, Goodbye

    // Inputs: the sender's own inputs for ticks firstInput.., and how many of
    // the receiver's it holds without a gap (inputAck: ticks 0..inputAck-1).
    uint32_t inputAck = 0;
    uint32_t firstInput = 0;
    uint8_t inputCount = 0;
    std::array<uint8_t, MAX_INPUTS_PER_PACKET> inputs{};
    // The checksums of the sender's confirmed ticks firstChecksum.., and how
    // many of the receiver's it holds without a gap.
    uint32_t checksumAck = 0;
    uint32_t firstChecksum = 0;
    uint8_t checksumCount = 0;
    std::array<uint32_t, MAX_CHECKSUMS_PER_PACKET> checksums{};
    // The sender's schedule (microseconds since its tick 0 was due, low 32
    // bits) when it sent this, and how far it believes it runs ahead of the
    // receiver.
    int32_t scheduleUs = 0;
    int32_t advantageUs = 0;
    // The match's secret, when the joiner carries it: SECRET_BYTES after the
    // schedule, the packet's last.
    bool carriesSecret = false;
    std::array<uint8_t, SECRET_BYTES> secret{};

    // Challenge: the nonce to answer. Proof: the nonce answered, the HMAC
    // over it (net/session.h says of what), and in inputAck how many of the
    // challenger's inputs the prover holds.
    std::array<uint8_t, NONCE_BYTES> nonce{};
    std::array<uint8_t, PROOF_BYTES> proof{};

    // Goodbye.
    GoodbyeReason reason = GoodbyeReason::Left;
    uint32_t tick = 0;
};

// Why a datagram was refused. Accepted is the only good outcome.
enum class PacketRefusal : uint8_t {
    Accepted,
    TooShort,             // shorter than the header
    TooLong,              // longer than MAX_PACKET_BYTES
    NotOurs,              // does not start with 'K' 'N'
    UnknownKind,
    Truncated,            // ends inside its body
    TrailingBytes,        // bytes left after its body
    TooManyInputs,        // more than MAX_INPUTS_PER_PACKET
    TooManyChecksums,     // more than MAX_CHECKSUMS_PER_PACKET
    TickRangeWraps,       // first tick + count passes 2^32
    BadVersionLength,     // version text empty or longer than MAX_VERSION_TEXT
    BadVersionText,       // a version character outside printable ASCII
    UnknownGoodbyeReason,
};

// readPacket: reads one datagram of `size` bytes into *out. Accepted, or the
// reason it was refused (then *out is partly filled and means nothing). Reads
// nothing outside [data, data + size) and allocates at most MAX_VERSION_TEXT
// bytes.
PacketRefusal readPacket(const uint8_t* data, size_t size, Packet* out);

// writePacket: the wire form of `packet` into out[0..capacity); its size, or 0
// when it does not fit or holds what readPacket would refuse (too many inputs
// or checksums, a bad version text).
size_t writePacket(const Packet& packet, uint8_t* out, size_t capacity);

// The words for a refusal, for logs and messages ("packet ends inside its body").
const char* describeRefusal(PacketRefusal refusal);
