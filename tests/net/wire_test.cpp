// The packet format: each kind read and written as laid out in
// docs/online.md, and every malformed packet refused with its reason.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "net/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the parts one after another with nothing between them, so a packet's bytes can be spelled
// as header, body and versions.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// These 15 bytes start each packet: two magic bytes, the kind, then three 32-bit numbers, low byte
// first. The numbers must stay equal to those in withHeader, since the tests compare what is
// written from one with the bytes of the other.
Bytes header(uint8_t kind) {
    return {'K', 'N', kind, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x05, 0, 0, 0};  // sentAt 16, echoOf 32, held 5
}

// Protocol 1, game "1.0".
const Bytes VERSIONS = {1, 0, 3, '1', '.', '0'};
// Inputs: acks 3 of the receiver's inputs; its own for ticks 2 and 3 are
// 0x11 and 0x22; acks 1 checksum; its checksum of tick 0 is 0x12345678;
// schedule 30000 us, advantage -1 us; no secret.
const Bytes INPUTS_BODY = {3, 0, 0, 0, 2, 0, 0, 0, 2, 0x11, 0x22,
                           1, 0, 0, 0, 0, 0, 0, 0, 1, 0x78, 0x56, 0x34, 0x12,
                           0x30, 0x75, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
// A nonce of 1, 2, .. 16; a proof of 0xA0, 0xA1, .. 0xBF; 7 inputs held.
Bytes counting(uint8_t from, size_t count) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}
const Bytes NONCE = counting(1, NONCE_BYTES);
const Bytes PROOF_BODY = join({NONCE, counting(0xA0, PROOF_BYTES), {7, 0, 0, 0}});
// Goodbye: desync at tick 258.
const Bytes GOODBYE_BODY = {2, 2, 1, 0, 0};

// An empty result means writePacket returned 0 and refused the packet.
// WritingRefusesWhatReadingWould relies on this.
Bytes write(const Packet& p) {
    uint8_t out[MAX_PACKET_BYTES];
    const size_t n = writePacket(p, out, sizeof out);
    return Bytes(out, out + n);
}

Packet read(const Bytes& bytes) {
    Packet p;
    // EXPECT and not ASSERT, since the ASSERT macros work only in functions returning void. After
    // a failed read the test goes on with p as readPacket left it.
    EXPECT_EQ(readPacket(bytes.data(), bytes.size(), &p), PacketRefusal::Accepted);
    return p;
}

Packet withHeader(PacketKind kind) {
    Packet p;
    p.kind = kind;
    p.sentAt = 16;
    p.echoOf = 32;
    p.echoHeld = 5;
    return p;
}

TEST(Wire, EachKindIsReadAndWrittenAsLaidOut) {
    Packet inputs = withHeader(PacketKind::Inputs);
    inputs.inputAck = 3;
    inputs.firstInput = 2;
    inputs.inputCount = 2;
    inputs.inputs[0] = 0x11;
    inputs.inputs[1] = 0x22;
    inputs.checksumAck = 1;
    inputs.firstChecksum = 0;
    inputs.checksumCount = 1;
    inputs.checksums[0] = 0x12345678;
    inputs.scheduleUs = 30000;
    inputs.advantageUs = -1;
    const Bytes inputBytes = join({header(4), INPUTS_BODY});
    EXPECT_EQ(write(inputs), inputBytes);
    const Packet back = read(inputBytes);
    EXPECT_EQ(back.sentAt, 16u);
    EXPECT_EQ(back.echoOf, 32u);
    EXPECT_EQ(back.echoHeld, 5u);
    EXPECT_EQ(back.inputAck, 3u);
    EXPECT_EQ(back.firstInput, 2u);
    ASSERT_EQ(back.inputCount, 2);
    EXPECT_EQ(back.inputs[1], 0x22);
    EXPECT_EQ(back.checksumAck, 1u);
    ASSERT_EQ(back.checksumCount, 1);
    EXPECT_EQ(back.checksums[0], 0x12345678u);
    EXPECT_EQ(back.scheduleUs, 30000);
    EXPECT_EQ(back.advantageUs, -1);

    for (const PacketKind kind : {PacketKind::Hello, PacketKind::Start}) {
        Packet hello = withHeader(kind);
        hello.versions = {1, "1.0"};
        const Bytes bytes = join({header(static_cast<uint8_t>(kind)), VERSIONS});
        EXPECT_EQ(write(hello), bytes);
        EXPECT_EQ(read(bytes).versions, hello.versions);
    }

    Packet goodbye = withHeader(PacketKind::Goodbye);
    goodbye.reason = GoodbyeReason::Desync;
    goodbye.tick = 258;
    goodbye.versions = {1, "1.0"};
    const Bytes goodbyeBytes = join({header(5), GOODBYE_BODY, VERSIONS});
    EXPECT_EQ(write(goodbye), goodbyeBytes);
    EXPECT_EQ(read(goodbyeBytes).reason, GoodbyeReason::Desync);
    EXPECT_EQ(read(goodbyeBytes).tick, 258u);

    for (const PacketKind kind : {PacketKind::StartAck, PacketKind::GoodbyeAck, PacketKind::Rejoin})
        EXPECT_EQ(write(withHeader(kind)), header(static_cast<uint8_t>(kind)));

    // The joiner's secret, when it rides along, is the last 32 bytes.
    EXPECT_FALSE(back.carriesSecret);
    Packet carrying = inputs;
    carrying.carriesSecret = true;
    for (size_t i = 0; i < SECRET_BYTES; ++i) carrying.secret[i] = static_cast<uint8_t>(0x40 + i);
    const Bytes carryingBytes = join({inputBytes, counting(0x40, SECRET_BYTES)});
    EXPECT_EQ(write(carrying), carryingBytes);
    EXPECT_TRUE(read(carryingBytes).carriesSecret);
    EXPECT_EQ(read(carryingBytes).secret, carrying.secret);

    Packet challenge = withHeader(PacketKind::Challenge);
    std::copy(NONCE.begin(), NONCE.end(), challenge.nonce.begin());
    EXPECT_EQ(write(challenge), join({header(8), NONCE}));
    EXPECT_EQ(read(join({header(8), NONCE})).nonce, challenge.nonce);

    Packet proof = challenge;
    proof.kind = PacketKind::Proof;
    for (size_t i = 0; i < PROOF_BYTES; ++i) proof.proof[i] = static_cast<uint8_t>(0xA0 + i);
    proof.inputAck = 7;
    const Bytes proofBytes = join({header(9), PROOF_BODY});
    EXPECT_EQ(write(proof), proofBytes);
    EXPECT_EQ(read(proofBytes).proof, proof.proof);
    EXPECT_EQ(read(proofBytes).inputAck, 7u);
}

struct Malformed {
    const char* name;
    Bytes bytes;
    PacketRefusal reason;
};

TEST(Wire, EveryMalformedPacketIsRefusedWithItsReason) {
    Bytes inputs = join({header(4), INPUTS_BODY});
    auto changed = [](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    Bytes tooLong = inputs;
    tooLong.resize(MAX_PACKET_BYTES + 1);
    Bytes versionTooLong = join({header(1), {1, 0, 33}, Bytes(33, 'a')});
    Bytes sixtyFiveInputs = join({header(4), {0, 0, 0, 0, 0, 0, 0, 0, 65}, Bytes(65, 0)});
    const size_t inputCountAt = 15 + 8, checksumCountAt = 15 + 19;
    const Bytes headerOnly = header(6);

    const Malformed cases[] = {
        {"empty", {}, PacketRefusal::TooShort},
        {"header less a byte", Bytes(headerOnly.begin(), headerOnly.end() - 1), PacketRefusal::TooShort},
        {"one byte too long", tooLong, PacketRefusal::TooLong},
        {"other magic", changed(header(6), 1, 'X'), PacketRefusal::NotOurs},
        {"kind 0", header(0), PacketRefusal::UnknownKind},
        {"kind 10", header(10), PacketRefusal::UnknownKind},
        {"kind 255", header(255), PacketRefusal::UnknownKind},
        {"hello without versions", header(1), PacketRefusal::Truncated},
        {"hello cut in its text", join({header(1), {1, 0, 3, '1', '.'}}), PacketRefusal::Truncated},
        {"empty version", join({header(1), {1, 0, 0}}), PacketRefusal::BadVersionLength},
        {"version of 33", versionTooLong, PacketRefusal::BadVersionLength},
        {"version with DEL", join({header(2), {1, 0, 3, '1', 0x7F, '0'}}), PacketRefusal::BadVersionText},
        {"version with NUL", join({header(2), {1, 0, 3, '1', 0, '0'}}), PacketRefusal::BadVersionText},
        {"inputs less a byte", Bytes(inputs.begin(), inputs.end() - 1), PacketRefusal::Truncated},
        {"inputs cut in its inputs", Bytes(inputs.begin(), inputs.begin() + 25), PacketRefusal::Truncated},
        {"65 inputs", sixtyFiveInputs, PacketRefusal::TooManyInputs},
        {"more inputs than sent", changed(inputs, inputCountAt, 30), PacketRefusal::Truncated},
        {"17 checksums", changed(inputs, checksumCountAt, 17), PacketRefusal::TooManyChecksums},
        {"input run past the last tick",
         join({header(4), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0}}), PacketRefusal::TickRangeWraps},
        {"checksum run past the last tick",
         join({header(4), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3}}),
         PacketRefusal::TickRangeWraps},
        {"inputs and a byte: a secret cut short", join({inputs, {0}}), PacketRefusal::Truncated},
        {"secret less a byte", join({inputs, Bytes(SECRET_BYTES - 1, 0)}), PacketRefusal::Truncated},
        {"secret and a byte", join({inputs, Bytes(SECRET_BYTES + 1, 0)}), PacketRefusal::TrailingBytes},
        {"challenge less a byte", join({header(8), Bytes(NONCE.begin(), NONCE.end() - 1)}), PacketRefusal::Truncated},
        {"proof less a byte", join({header(9), Bytes(PROOF_BODY.begin(), PROOF_BODY.end() - 1)}),
         PacketRefusal::Truncated},
        {"rejoin and a byte", join({header(7), {0}}), PacketRefusal::TrailingBytes},
        {"start ack and a byte", join({header(3), {0}}), PacketRefusal::TrailingBytes},
        {"goodbye reason 0", join({header(5), {0, 0, 0, 0, 0}, VERSIONS}), PacketRefusal::UnknownGoodbyeReason},
        {"goodbye reason 4", join({header(5), {4, 0, 0, 0, 0}, VERSIONS}), PacketRefusal::UnknownGoodbyeReason},
        {"goodbye without versions", join({header(5), GOODBYE_BODY}), PacketRefusal::Truncated},
    };
    for (const Malformed& c : cases) {
        Packet p;
        EXPECT_EQ(readPacket(c.bytes.data(), c.bytes.size(), &p), c.reason)
            << c.name << ": expected \"" << describeRefusal(c.reason) << "\"";
    }
}

// What readPacket would refuse, writePacket does not write.
TEST(Wire, WritingRefusesWhatReadingWould) {
    Packet p = withHeader(PacketKind::Hello);
    // One text is empty, one has 34 characters, and one ends in a control character.
    for (const char* text : {"", "0123456789012345678901234567890123", "1.0\n"}) {
        p.versions = {1, text};
        EXPECT_TRUE(write(p).empty()) << '"' << text << '"';
    }
    p = withHeader(PacketKind::Inputs);
    // A run of one is already refused here: 0xFFFFFFFF + 1 does not fit in 32 bits.
    p.firstInput = UINT32_MAX;
    p.inputCount = 1;
    EXPECT_TRUE(write(p).empty());
    // Back to a valid tick, so that the checksum count is the only fault left.
    p.firstInput = 0;
    p.checksumCount = MAX_CHECKSUMS_PER_PACKET + 1;
    EXPECT_TRUE(write(p).empty());
    // The header takes 15 bytes, and an Inputs body without inputs or checksums another 26, so 20
    // bytes cannot hold the packet.
    uint8_t small[20];
    EXPECT_EQ(writePacket(withHeader(PacketKind::Inputs), small, sizeof small), 0u);
}

}  // namespace
