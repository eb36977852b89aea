/*
 * Turns datagrams into Packet values and back, with the reading and the writing side kept as
 * mirror images of each other. readPacket checks size, mark and kind, then hands the same cursor
 * to the body reader of that kind, and the first refusal met ends the reading. writePacket tests
 * the counts, tick ranges and version text before it writes in the same field order. No state is
 * kept between calls, so a change to a body's layout must be made on both sides together.
 */
#include "net/wire.h"

#include "net/wire_cursor.h"

namespace {

constexpr uint8_t MAGIC0 = 'K';
constexpr uint8_t MAGIC1 = 'N';

// The range test relies on the kinds being numbered without gaps from Hello (1) to Proof (9), so 0
// and 10 are refused. A kind added after Proof must become the upper bound here.
bool knownKind(uint8_t kind) {
    return kind >= static_cast<uint8_t>(PacketKind::Hello) && kind <= static_cast<uint8_t>(PacketKind::Proof);
}

bool knownReason(uint8_t reason) {
    return reason >= static_cast<uint8_t>(GoodbyeReason::Left) &&
           reason <= static_cast<uint8_t>(GoodbyeReason::VersionMismatch);
}

// The writer's counterpart of the text checks in readVersions; the two must agree. Where char is
// signed, a byte above 0x7F is negative and fails the first comparison; where it is unsigned, it
// fails the second.
bool versionTextOk(const std::string& text) {
    if (text.empty() || text.size() > MAX_VERSION_TEXT) return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

PacketRefusal readVersions(WireReader& in, Versions* out) {
    uint8_t length;
    const uint8_t* text;
    if (!in.u16(&out->protocol) || !in.u8(&length)) return PacketRefusal::Truncated;
    // Judged before the text is taken, so a length of 200 is BadVersionLength even if the packet
    // also ends early, and the string never grows past MAX_VERSION_TEXT.
    if (length == 0 || length > MAX_VERSION_TEXT) return PacketRefusal::BadVersionLength;
    if (!in.bytes(length, &text)) return PacketRefusal::Truncated;
    for (uint8_t i = 0; i < length; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E) return PacketRefusal::BadVersionText;
    out->game.assign(reinterpret_cast<const char*>(text), length);
    return PacketRefusal::Accepted;
}

// The byte count comes from the destination's own type, so a field resized in the header is read
// at its new size without a change here.
template <size_t N>
PacketRefusal readArray(WireReader& in, std::array<uint8_t, N>* out) {
    const uint8_t* bytes;
    if (!in.bytes(N, &bytes)) return PacketRefusal::Truncated;
    for (size_t i = 0; i < N; ++i) (*out)[i] = bytes[i];
    return PacketRefusal::Accepted;
}

// A run of `count` ticks from `first` must not pass the last tick number.
bool runFits(uint32_t first, uint32_t count) { return count <= UINT32_MAX - first; }

PacketRefusal readInputs(WireReader& in, Packet* out) {
    const uint8_t* inputs;
    if (!in.u32(&out->inputAck) || !in.u32(&out->firstInput) || !in.u8(&out->inputCount))
        return PacketRefusal::Truncated;
    // The count comes from the datagram and bounds the copy into a fixed array, so it must be
    // checked before the loop: 65 would write past `inputs`.
    if (out->inputCount > MAX_INPUTS_PER_PACKET) return PacketRefusal::TooManyInputs;
    // From tick 4294967290 there are 5 numbers left below UINT32_MAX, so a count of 5 passes and 6
    // is refused. Subtracting inside runFits avoids the sum, which could itself wrap.
    if (!runFits(out->firstInput, out->inputCount)) return PacketRefusal::TickRangeWraps;
    if (!in.bytes(out->inputCount, &inputs)) return PacketRefusal::Truncated;
    for (uint8_t i = 0; i < out->inputCount; ++i) out->inputs[i] = inputs[i];

    if (!in.u32(&out->checksumAck) || !in.u32(&out->firstChecksum) || !in.u8(&out->checksumCount))
        return PacketRefusal::Truncated;
    if (out->checksumCount > MAX_CHECKSUMS_PER_PACKET) return PacketRefusal::TooManyChecksums;
    if (!runFits(out->firstChecksum, out->checksumCount)) return PacketRefusal::TickRangeWraps;
    for (uint8_t i = 0; i < out->checksumCount; ++i)
        if (!in.u32(&out->checksums[i])) return PacketRefusal::Truncated;
    if (!in.i32(&out->scheduleUs) || !in.i32(&out->advantageUs)) return PacketRefusal::Truncated;
    // No flag on the wire announces the secret: any byte left after the schedule does. Fewer than
    // SECRET_BYTES left is Truncated, and more is caught as TrailingBytes in readPacket. A new
    // field at the end of this body would therefore be taken for the secret.
    out->carriesSecret = !in.atEnd();
    return out->carriesSecret ? readArray(in, &out->secret) : PacketRefusal::Accepted;
}

// Nonce, proof and input count lie in this order without lengths, since both arrays have a fixed
// size.
PacketRefusal readProof(WireReader& in, Packet* out) {
    const PacketRefusal nonce = readArray(in, &out->nonce);
    if (nonce != PacketRefusal::Accepted) return nonce;
    const PacketRefusal proof = readArray(in, &out->proof);
    if (proof != PacketRefusal::Accepted) return proof;
    return in.u32(&out->inputAck) ? PacketRefusal::Accepted : PacketRefusal::Truncated;
}

PacketRefusal readGoodbye(WireReader& in, Packet* out) {
    uint8_t reason;
    if (!in.u8(&reason) || !in.u32(&out->tick)) return PacketRefusal::Truncated;
    // Checked before the cast, so `reason` only ever receives a named value.
    if (!knownReason(reason)) return PacketRefusal::UnknownGoodbyeReason;
    out->reason = static_cast<GoodbyeReason>(reason);
    return readVersions(in, &out->versions);
}

void writeVersions(WireWriter& w, const Versions& v) {
    w.u16(v.protocol);
    // The size fits one byte because writePacket has already passed the text through
    // versionTextOk.
    w.u8(static_cast<uint8_t>(v.game.size()));
    w.bytes(v.game.data(), v.game.size());
}

}  // namespace

PacketRefusal readPacket(const uint8_t* data, size_t size, Packet* out) {
    // This one check lets the header reads below ignore their results.
    if (size < PACKET_HEADER_BYTES) return PacketRefusal::TooShort;
    if (size > MAX_PACKET_BYTES) return PacketRefusal::TooLong;
    WireReader in(data, size);
    uint8_t m0, m1, kind;
    // The header fits: size was checked above.
    (void)in.u8(&m0);
    (void)in.u8(&m1);
    if (m0 != MAGIC0 || m1 != MAGIC1) return PacketRefusal::NotOurs;
    (void)in.u8(&kind);
    // Must come before the cast, as the switch below has no default for other values.
    if (!knownKind(kind)) return PacketRefusal::UnknownKind;
    out->kind = static_cast<PacketKind>(kind);
    (void)in.u32(&out->sentAt);
    (void)in.u32(&out->echoOf);
    (void)in.u32(&out->echoHeld);

    PacketRefusal body = PacketRefusal::Accepted;
    switch (out->kind) {
        case PacketKind::Hello:
        case PacketKind::Start: body = readVersions(in, &out->versions); break;
        case PacketKind::Inputs: body = readInputs(in, out); break;
        case PacketKind::Goodbye: body = readGoodbye(in, out); break;
        case PacketKind::Challenge: body = readArray(in, &out->nonce); break;
        case PacketKind::Proof: body = readProof(in, out); break;
        case PacketKind::StartAck:
        case PacketKind::GoodbyeAck:
        case PacketKind::Rejoin: break;
    }
    if (body != PacketRefusal::Accepted) return body;
    // The body must use up the datagram exactly. A Hello with the game text "1.0" is 15 + 2 + 1 +
    // 3 = 21 bytes, and a 22nd makes it TrailingBytes.
    return in.atEnd() ? PacketRefusal::Accepted : PacketRefusal::TrailingBytes;
}

size_t writePacket(const Packet& p, uint8_t* out, size_t capacity) {
    const bool hasVersions =
        p.kind == PacketKind::Hello || p.kind == PacketKind::Start || p.kind == PacketKind::Goodbye;
    if (hasVersions && !versionTextOk(p.versions.game)) return 0;
    // Besides matching the reader's limits, this keeps the writes below from running past the
    // packet's own arrays, whose counts are plain bytes that can hold up to 255.
    if (p.kind == PacketKind::Inputs &&
        (p.inputCount > MAX_INPUTS_PER_PACKET || p.checksumCount > MAX_CHECKSUMS_PER_PACKET ||
         !runFits(p.firstInput, p.inputCount) || !runFits(p.firstChecksum, p.checksumCount)))
        return 0;

    // A larger buffer is cut to MAX_PACKET_BYTES, so nothing is produced that readPacket would
    // call TooLong. The fullest Inputs packet takes 201 bytes with its secret.
    WireWriter w(out, capacity > MAX_PACKET_BYTES ? MAX_PACKET_BYTES : capacity);
    w.u8(MAGIC0);
    w.u8(MAGIC1);
    w.u8(static_cast<uint8_t>(p.kind));
    w.u32(p.sentAt);
    w.u32(p.echoOf);
    w.u32(p.echoHeld);
    switch (p.kind) {
        case PacketKind::Hello:
        case PacketKind::Start: writeVersions(w, p.versions); break;
        case PacketKind::Inputs:
            w.u32(p.inputAck);
            w.u32(p.firstInput);
            w.u8(p.inputCount);
            w.bytes(p.inputs.data(), p.inputCount);
            w.u32(p.checksumAck);
            w.u32(p.firstChecksum);
            w.u8(p.checksumCount);
            for (uint8_t i = 0; i < p.checksumCount; ++i) w.u32(p.checksums[i]);
            w.i32(p.scheduleUs);
            w.i32(p.advantageUs);
            // Has to stay last, because the reader recognises the secret by what follows the
            // schedule.
            if (p.carriesSecret) w.bytes(p.secret.data(), p.secret.size());
            break;
        case PacketKind::Challenge: w.bytes(p.nonce.data(), p.nonce.size()); break;
        case PacketKind::Proof:
            w.bytes(p.nonce.data(), p.nonce.size());
            w.bytes(p.proof.data(), p.proof.size());
            w.u32(p.inputAck);
            break;
        case PacketKind::Goodbye:
            w.u8(static_cast<uint8_t>(p.reason));
            w.u32(p.tick);
            writeVersions(w, p.versions);
            break;
        case PacketKind::StartAck:
        case PacketKind::GoodbyeAck:
        case PacketKind::Rejoin: break;
    }
    // Overflow is not tested after each write: the writer remembers it and gives 0 here. `out` may
    // then hold the start of a packet, which must not be sent.
    return w.size();
}

const char* describeRefusal(PacketRefusal refusal) {
    switch (refusal) {
        case PacketRefusal::Accepted: return "packet accepted";
        case PacketRefusal::TooShort: return "packet shorter than its header";
        case PacketRefusal::TooLong: return "packet longer than any packet of ours";
        case PacketRefusal::NotOurs: return "not a packet of this game";
        case PacketRefusal::UnknownKind: return "packet of an unknown kind";
        case PacketRefusal::Truncated: return "packet ends inside its body";
        case PacketRefusal::TrailingBytes: return "packet has bytes after its body";
        case PacketRefusal::TooManyInputs: return "packet carries too many inputs";
        case PacketRefusal::TooManyChecksums: return "packet carries too many checksums";
        case PacketRefusal::TickRangeWraps: return "packet's tick range runs past the last tick";
        case PacketRefusal::BadVersionLength: return "version text empty or too long";
        case PacketRefusal::BadVersionText: return "version text not printable";
        case PacketRefusal::UnknownGoodbyeReason: return "goodbye with an unknown reason";
    }
    // Reached only by a value that is none of the named refusals, so the caller gets a usable
    // string in that case too.
    return "packet refused";
}
