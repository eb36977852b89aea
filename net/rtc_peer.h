// RtcPeer: one WebRTC peer connection with one data channel, as the browser
// page makes it (label "korvastrum", unordered, no retransmission), for the
// desktop programs. The only file that sees libnice, OpenSSL and usrsctp;
// linked by the desktop programs alone (korvastrum_rtc).
//
// The stack: ICE through libnice (host, server-reflexive and relayed
// candidates from the given STUN and TURN servers, trickled; the offerer is
// ICE-controlling), DTLS 1.2 through OpenSSL with a self-signed certificate
// made at creation (the peer's certificate is asked for and must have the
// SHA-256 fingerprint of its SDP), SCTP through usrsctp on port 5000, and the
// channel opened by DATA_CHANNEL_OPEN / ACK (RFC 8832). The offerer is the
// DTLS server (unless its answer says passive) and opens the channel; an
// answerer to an `actpass` offer is the DTLS client and waits for the
// offerer's DATA_CHANNEL_OPEN.
//
// Signalling is the caller's: it carries localDescription() and the local
// candidates to the peer, and hands the peer's to setRemoteDescription() and
// addRemoteCandidate(), in any order (candidates before the description are
// queued). No end-of-candidates is needed.
//
// Threading and the loop: everything runs in the dispatch of the GLib main
// context given in the config (libnice's sockets, DTLS's and SCTP's timers),
// which the caller iterates (e.g. g_main_context_iteration while it waits
// for a datagram); every member is called from the thread that iterates it.
// Nothing blocks but the resolving of ICE server names at creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/sdp.h"

typedef struct _GMainContext GMainContext;

// One entry of RTCConfiguration.iceServers: "stun:HOST[:PORT]",
// "turn:HOST[:PORT][?transport=udp|tcp]" urls (turns: and transport=tcp are
// taken as TURN over TCP / TLS where libnice can, anything else is skipped).
struct RtcIceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

enum class RtcRole : uint8_t { Offerer, Answerer };

struct RtcPeerConfig {
    RtcRole role = RtcRole::Offerer;
    std::vector<RtcIceServer> iceServers;
    // The context everything runs on; not owned, must outlive the peer. Null:
    // the thread-default context (g_main_context_get_thread_default, else
    // the global default).
    GMainContext* context = nullptr;
    // Host candidates only from these local addresses ("127.0.0.1"); empty:
    // every interface libnice finds. For tests on loopback.
    std::vector<std::string> localAddresses;
};

enum class RtcState : uint8_t {
    New,         // offerer before the answer, answerer before the offer
    Connecting,  // ICE, DTLS, SCTP or the channel's opening under way
    Open,        // the channel carries datagrams
    Closed,      // for good; closeReason() says why
};

enum class RtcCloseReason : uint8_t {
    None,
    IceFailed,            // no candidate pair worked within OPEN_TIMEOUT_MS, or ICE lost the peer
    DtlsFailed,           // the handshake failed or did not finish in time
    FingerprintMismatch,  // the peer's certificate is not the SDP's fingerprint
    SctpFailed,           // the association could not be made (in time) or was aborted
    ChannelRefused,       // the peer's DATA_CHANNEL_OPEN was not ours (label, type)
    ChannelClosed,        // the peer reset the channel's stream or shut SCTP down
    TimedOut,             // SCTP up, but the channel not open within OPEN_TIMEOUT_MS
    LocalClose,           // close() here
};

// Why a remote description or candidate was not taken. The candidate ones
// below (TcpCandidate, MdnsCandidate, ...) are harmless: such a candidate is
// dropped without a word, as a page drops one it cannot add.
enum class RtcRefusal : uint8_t {
    None,
    BadSdp,              // the SDP failed the parser: see the SdpRefusal
    WrongType,           // not "offer" for an answerer, not "answer" for an offerer
    DescriptionTwice,    // a remote description was taken already
    SetupConflict,       // a=setup that leaves no DTLS role (both active, ...)
    BadCandidate,        // the candidate line failed the parser: see the SdpRefusal
    WrongMid,            // sdpMid / sdpMLineIndex name another m-line than ours
    WrongUfrag,          // usernameFragment of another ICE generation
    TcpCandidate,        // a TCP candidate: skipped
    MdnsCandidate,       // a host candidate by mDNS name ("x.local"): skipped,
                         // ICE learns that address from its checks instead
    UnsupportedAddress,  // not an IPv4 or IPv6 address
    Closed,              // the peer is closed
    IceRefused,          // libnice would not take it
};

// A stable name for each ("iceFailed", "fingerprintMismatch", "badSdp", ...),
// for logs and messages.
const char* rtcStateName(RtcState state);
const char* rtcCloseReasonName(RtcCloseReason reason);
const char* rtcRefusalName(RtcRefusal refusal);

// RTCSessionDescriptionInit: type "offer" or "answer".
struct RtcDescription {
    std::string type;
    std::string sdp;
};

// RTCIceCandidateInit as the page sends it: candidate is the line without
// "a=" ("candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host ...").
struct RtcCandidate {
    std::string candidate;
    std::string sdpMid;
    int sdpMLineIndex = 0;
    std::string usernameFragment;
};

// How the open channel reaches the peer.
enum class RtcPath : uint8_t { Unknown, Direct, Relayed };

class RtcPeer {
public:
    // The largest datagram send() takes: one SCTP DATA chunk in one DTLS
    // record in one UDP datagram of LINK_MTU bytes.
    static constexpr size_t MAX_DATAGRAM = 1024;
    static constexpr size_t LINK_MTU = 1200;
    // Datagrams received and not yet taken; more are dropped (counted).
    static constexpr size_t MAX_QUEUED = 1024;
    // From the remote description to the channel's opening, or Closed with
    // the step that did not finish (IceFailed, DtlsFailed, SctpFailed, TimedOut).
    static constexpr int OPEN_TIMEOUT_MS = 30'000;

    // A peer with its certificate and ICE agent; an offerer's local
    // description is ready at once. Null and *error set (a sentence) when
    // the libraries cannot be set up (no certificate, libnice refuses).
    static std::unique_ptr<RtcPeer> create(const RtcPeerConfig& config, std::string* error);
    // Closes as close() does, without waiting for anything.
    ~RtcPeer();

    RtcRole role() const;

    // The local description: an offerer's at once, an answerer's once the
    // offer was taken. False until then.
    bool localDescription(RtcDescription* out) const;

    // Takes the oldest local candidate not yet taken, as they are gathered
    // (sdpMid the description's, sdpMLineIndex 0, this side's ufrag). False
    // when none waits, and always before the local description is ready, so
    // that the description goes out first.
    bool takeLocalCandidate(RtcCandidate* out);

    // The peer's description. An answerer needs an "offer" (its answer is
    // then ready), an offerer an "answer". On a refusal nothing changes; with
    // BadSdp, *sdpWhy (if not null) names the parser's refusal.
    RtcRefusal setRemoteDescription(const std::string& type, const std::string& sdp,
                                    SdpRefusal* sdpWhy = nullptr);

    // One of the peer's candidates; queued while there is no remote
    // description. An empty candidate line (end of candidates) is taken and
    // ignored. See RtcRefusal for what is skipped.
    RtcRefusal addRemoteCandidate(const RtcCandidate& candidate, SdpRefusal* sdpWhy = nullptr);

    RtcState state() const;
    // None until Closed.
    RtcCloseReason closeReason() const;
    // Direct or Relayed once ICE chose a pair.
    RtcPath path() const;

    // Sends one datagram, unordered and never retransmitted; dropped (and
    // counted) unless Open, or when larger than MAX_DATAGRAM.
    void send(const uint8_t* data, size_t size);
    // Takes the oldest datagram received: copies at most `capacity` bytes of
    // it to `buffer` and sets *size to its whole length, which may exceed
    // `capacity`. False when none waits.
    bool receive(uint8_t* buffer, size_t capacity, size_t* size);

    // Resets the channel's stream, shuts SCTP and DTLS down (what can be
    // sent at once is sent) and closes ICE: Closed/LocalClose. With TURN
    // servers, the allocations are handed back and the ICE agent freed once
    // that is done, as the context keeps running (a context that is never
    // run again keeps that agent).
    void close();

    // The UDP datagrams and bytes this peer's ICE agent sent and received
    // (STUN checks, DTLS, SCTP and the data, without IP and UDP headers).
    uint64_t udpPacketsSent() const;
    uint64_t udpBytesSent() const;
    uint64_t udpPacketsReceived() const;
    uint64_t udpBytesReceived() const;
    // Datagrams send() dropped, and received ones dropped with a full queue.
    uint64_t datagramsDropped() const;

    RtcPeer(const RtcPeer&) = delete;
    RtcPeer& operator=(const RtcPeer&) = delete;

    struct Impl;

private:
    explicit RtcPeer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
