// The SDP of a data-channel-only WebRTC session, and its ICE candidate lines:
// one bounded reader and the writer of what this side offers or answers.
//
// Both come from the peer through the relay: outside input. The reader walks
// at most MAX_SDP_BYTES in lines of at most MAX_LINE_BYTES, keeps only the
// fields a data channel needs, and refuses anything it cannot use with a
// named reason; it allocates at most what it keeps (bounded by the limits
// below). It accepts what browsers write: session-level or media-level
// ice-ufrag, ice-pwd, fingerprint and setup (media-level wins), CRLF or LF
// line ends, attributes it does not know.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t MAX_SDP_BYTES = 16 * 1024;
inline constexpr size_t MAX_SDP_LINE_BYTES = 1024;
inline constexpr size_t MAX_SDP_CANDIDATES = 64;
// The SCTP port of every browser's data channel, and this side's.
inline constexpr uint16_t SDP_SCTP_PORT = 5000;
// What this side says it takes (a=max-message-size).
inline constexpr uint32_t SDP_MAX_MESSAGE_SIZE = 262144;

enum class SdpRefusal : uint8_t {
    None,
    TooLong,            // more than MAX_SDP_BYTES
    LineTooLong,        // a line longer than MAX_SDP_LINE_BYTES
    BadLine,            // not "x=value" with a lowercase letter x, or a control byte
    NoVersion,          // the first line is not v=0
    NoMedia,            // no m= line
    NotDataChannel,     // the m= line is not "application PORT UDP/DTLS/SCTP webrtc-datachannel"
    SecondMedia,        // another m= line (audio, video or a second channel)
    NoIceUfrag,         // no a=ice-ufrag
    BadIceUfrag,        // not 4 to 256 ice-chars
    NoIcePwd,           // no a=ice-pwd
    BadIcePwd,          // not 22 to 256 ice-chars
    NoFingerprint,      // no a=fingerprint:sha-256
    BadFingerprint,     // not 32 colon-separated hex bytes
    NoSetup,            // no a=setup
    BadSetup,           // not actpass, active or passive
    BadMid,             // a=mid empty or longer than 32, or not token characters
    BadSctpPort,        // a=sctp-port not 1 to 65535
    BadMaxMessageSize,  // a=max-message-size not a number
    TooManyCandidates,  // more than MAX_SDP_CANDIDATES a=candidate lines
    // Candidate lines ("candidate:..." with or without "a="):
    BadCandidate,        // not "candidate:" and at least 8 fields
    BadComponent,        // component not 1 to 256
    BadTransport,        // transport neither udp nor tcp
    BadPriority,         // priority not a 32-bit number
    BadAddress,          // empty, or longer than 255
    BadPort,             // port not 0 to 65535
    BadCandidateType,    // "typ" missing or not host, srflx, prflx or relay
    BadCandidateOption,  // an option name without its value
};

// A stable name for each ("tooLong", "badFingerprint", ...).
const char* sdpRefusalName(SdpRefusal refusal);

enum class SdpSetup : uint8_t { ActPass, Active, Passive };
const char* sdpSetupName(SdpSetup setup);  // "actpass", "active", "passive"

// What a data channel needs of a session description.
struct SdpSession {
    std::string iceUfrag;
    std::string icePwd;
    std::array<uint8_t, 32> fingerprint{};  // the certificate's SHA-256
    SdpSetup setup = SdpSetup::ActPass;
    std::string mid = "0";                  // the m-line's a=mid ("0" when absent)
    uint16_t sctpPort = SDP_SCTP_PORT;
    uint32_t maxMessageSize = 65536;        // RFC 8841's default when absent
    std::vector<std::string> candidates;    // a=candidate lines, without "a="
};

// Reads `size` bytes of SDP at `text` into *out (left as it was on a refusal).
SdpRefusal parseSdp(const char* text, size_t size, SdpSession* out);
inline SdpRefusal parseSdp(const std::string& text, SdpSession* out) {
    return parseSdp(text.data(), text.size(), out);
}

// The SDP this side sends: a data-channel-only session with one m=application
// line, bundled, on port 9 with c=IN IP4 0.0.0.0 (the addresses travel as
// trickled candidates), `session` giving ufrag, pwd, fingerprint, setup and mid.
std::string writeSdp(const SdpSession& session, uint64_t sessionId);

// One ICE candidate line.
struct SdpCandidate {
    std::string foundation;
    uint32_t component = 1;
    std::string transport;  // "udp" or "tcp", lowercase
    uint32_t priority = 0;
    std::string address;    // an IP address or a name ("x.local")
    uint16_t port = 0;
    std::string type;       // "host", "srflx", "prflx" or "relay"
    std::string relatedAddress;
    uint16_t relatedPort = 0;
    std::string ufrag;      // the "ufrag" option, if any
};

// Reads "candidate:..." (or "a=candidate:...") of at most MAX_SDP_LINE_BYTES.
SdpRefusal parseCandidate(const std::string& line, SdpCandidate* out);
// "candidate:FOUNDATION COMPONENT udp PRIORITY ADDRESS PORT typ TYPE [raddr A rport P]"
std::string writeCandidate(const SdpCandidate& candidate);
