/*
 * Carries datagrams and short texts to one remote peer over a WebRTC data channel, with libnice
 * for ICE, OpenSSL for DTLS and usrsctp for SCTP. Incoming UDP goes from onRecv through dtlsInput
 * into usrsctp, whose callback queues events that takeEvents turns into channel state and
 * messages. Outgoing data goes from sctpSend through sctpOutput, SSL_write and the custom BIO to
 * iceSend. The GLib context must keep running, for its 20 ms tick drives the timers and the
 * opening limit. All peers share one usrsctp stack through unlocked globals, so they must not run
 * on two threads at once.
 */
#include "net/rtc_peer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include <glib.h>
#include <nice/agent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <usrsctp.h>

namespace {

// Sent in this side's channel opening and required of the other side's: a different label closes
// the peer with ChannelRefused. It also serves as the certificate's common name.
constexpr const char* CHANNEL_LABEL = "korvastrum";
// RFC 8832's messages and the payload protocol ids of RFC 8831.
constexpr uint8_t DCEP_OPEN = 0x03;
constexpr uint8_t DCEP_ACK = 0x02;
// The unordered channel type whose reliability parameter counts retransmissions. dcepOpen writes 0
// there, so a lost message is not sent again, and sctpSend sets the same policy on this side's
// messages.
constexpr uint8_t CHANNEL_UNORDERED_REXMIT = 0x81;
constexpr uint32_t PPID_CONTROL = 50;
constexpr uint32_t PPID_STRING = 51;
constexpr uint32_t PPID_BINARY = 53;
// SCTP has no message of zero bytes, so an empty datagram travels as one filler byte under this
// id, and message() turns it back into an empty one.
constexpr uint32_t PPID_BINARY_EMPTY = 57;
// An empty text (56) carries nothing for anyone, and is dropped as any other
// payload protocol id is.
// What SCTP may put in one packet so that, in a DTLS record (header, explicit
// nonce and tag of an AEAD cipher), it fits in one LINK_MTU datagram.
constexpr uint32_t SCTP_MTU = RtcPeer::LINK_MTU - 48;
// The largest message taken from SCTP (the rest of a larger one is dropped).
constexpr size_t MAX_RECEIVED_MESSAGE = 64 * 1024;
// How often SCTP's and DTLS's timers are looked at.
constexpr guint TICK_MS = 20;

int64_t nowUs() { return g_get_monotonic_time(); }

// --- usrsctp: one stack per process -------------------------------------
//
// Initialised by the first peer, finished after the last (when it can be);
// no thread of its own: the peers' ticks advance its timers by the time
// that really passed, whichever peer ticks.
int g_sctpUsers = 0;
// Kept apart from the user count because usrsctp_finish can fail: the count is then 0 while the
// stack is still initialised.
bool g_sctpReady = false;
// The moment up to which the shared timers have been advanced.
int64_t g_sctpTimersUs = 0;
// The peers usrsctp may still send for. sctpOutput looks an address up here before it follows the
// pointer.
std::set<const void*> g_livePeers;

// Declared ahead because sctpAcquire hands it to usrsctp, while its body needs the complete Impl.
int sctpOutput(void* address, void* buffer, size_t length, uint8_t, uint8_t);

void sctpAcquire() {
    if (g_sctpUsers++ > 0) return;
    // A stack that could not be finished earlier is taken over as it stands; initialising it a
    // second time would be wrong.
    if (!g_sctpReady) {
        usrsctp_init_nothreads(0, sctpOutput, nullptr);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        g_sctpReady = true;
    }
    // Restarts the clock for the first user, so the time without peers is not handed to the timers
    // as one large step.
    g_sctpTimersUs = nowUs();
}

void sctpRelease() {
    if (--g_sctpUsers > 0) return;
    // Sockets still closing keep the stack; it is taken again as it is.
    if (usrsctp_finish() == 0) g_sctpReady = false;
}

// Hands usrsctp the whole milliseconds since the last call, whichever peer made it. With several
// peers ticking, the time is thus counted once and not once per peer.
void sctpAdvanceTimers() {
    int64_t elapsedMs = (nowUs() - g_sctpTimersUs) / 1000;
    if (elapsedMs <= 0) return;
    // Moves by whole milliseconds and keeps the fraction. After 45,700 us, 45 ms are handed over
    // and 700 us count towards the next call; without that the timers would fall behind.
    g_sctpTimersUs += elapsedMs * 1000;
    // One step is held to 60 s, say after the machine slept. What lies beyond that is dropped,
    // since the clock above has already moved past it.
    usrsctp_handle_timers(static_cast<uint32_t>(std::min<int64_t>(elapsedMs, 60'000)));
}

// --- ICE servers ----------------------------------------------------------

struct IceServerAddress {
    bool turn = false;
    NiceRelayType relay = NICE_RELAY_TYPE_TURN_UDP;
    std::string ip;
    // The usual STUN and TURN port, replaced by 5349 for turns: and by a port given in the URL.
    uint16_t port = 3478;
};

// "stun:HOST[:PORT]", "turn:HOST[:PORT][?transport=udp|tcp]",
// "turns:HOST[:PORT]..." with HOST a name, an IPv4 address or [IPv6];
// resolved to a numeric address. False for anything else.
bool iceServerAddress(const std::string& url, IceServerAddress* out) {
    if (url.size() > 512) return false;
    IceServerAddress a;
    std::string rest;
    if (url.rfind("stun:", 0) == 0) {
        rest = url.substr(5);
    } else if (url.rfind("turn:", 0) == 0) {
        a.turn = true;
        rest = url.substr(5);
    } else if (url.rfind("turns:", 0) == 0) {
        a.turn = true;
        a.relay = NICE_RELAY_TYPE_TURN_TLS;
        a.port = 5349;
        rest = url.substr(6);
    } else {
        return false;
    }
    size_t query = rest.find('?');
    if (query != std::string::npos) {
        std::string q = rest.substr(query + 1);
        rest.resize(query);
        // "transport=tcp" changes a plain turn: URL to TCP. A turns: URL stays on TLS with either
        // transport value, and another query refuses the URL.
        if (q == "transport=tcp" && a.relay == NICE_RELAY_TYPE_TURN_UDP) a.relay = NICE_RELAY_TYPE_TURN_TCP;
        else if (q != "transport=udp" && q != "transport=tcp") return false;
    }
    std::string host = rest, port;
    // Brackets keep an IPv6 address's own colons out of the port split. After the closing one
    // there may be nothing or a colon with the port; other text is refused. Without brackets the
    // last colon divides host from port.
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return false;
            port = rest.substr(close + 2);
        }
    } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) return false;
    // "HOST:" with nothing behind the colon keeps the scheme's default port.
    if (!port.empty()) {
        // At most five digits keep atoi well inside an int, and the range check does the rest:
        // "99999" passes here and is refused below.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        int p = std::atoi(port.c_str());
        if (p < 1 || p > 65535) return false;
        a.port = static_cast<uint16_t>(p);
    }
    // The lookup blocks the calling thread, so a server given by name holds up the peer's creation
    // until the resolver answers. IPv4 is asked first and IPv6 when that finds nothing; the first
    // address found is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        hints.ai_family = AF_INET6;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = found->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr);
    bool ok = inet_ntop(found->ai_family, raw, text, sizeof text) != nullptr;
    // `raw` points into this list, so it is freed after the text has been written.
    freeaddrinfo(found);
    if (!ok) return false;
    a.ip = text;
    *out = a;
    return true;
}

// --- the certificate ------------------------------------------------------

struct Certificate {
    // Owned by the Impl once makeCertificate has succeeded; teardown frees both pointers.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::array<uint8_t, 32> fingerprint{};
};

// The digest used on both sides of the identity check: for this side's own description and for the
// certificate the remote side shows.
bool sha256Of(X509* cert, std::array<uint8_t, 32>* out) {
    unsigned int size = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    if (X509_digest(cert, EVP_sha256(), md, &size) != 1 || size != 32) return false;
    std::memcpy(out->data(), md, 32);
    return true;
}

// A self-signed P-256 certificate for this peer alone, valid a month.
bool makeCertificate(Certificate* out) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Each step below runs only if those before it worked, so a null key or certificate is not
    // touched, and a single exit frees whatever was made.
    bool ok = key && cert;
    uint32_t serial = 0;
    ok = ok && RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1;
    // X.509 counts versions from zero, so 2 means version 3.
    ok = ok && X509_set_version(cert, 2) == 1;
    // The mask clears the top bit, which keeps the serial number from being negative where a long
    // has 32 bits.
    ok = ok && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial & 0x7fffffff) == 1;
    // Valid from a day ago (86,400 s), so that a remote clock running somewhat behind does not
    // find it not yet valid.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -86400) && X509_gmtime_adj(X509_getm_notAfter(cert), 30 * 86400);
    ok = ok && X509_set_pubkey(cert, key) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(cert) : nullptr;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>(CHANNEL_LABEL), -1, -1, 0) == 1;
    // Issuer and subject are the same name and the key signs itself: no authority stands behind
    // the certificate, and the fingerprint in the description is what identifies it.
    ok = ok && X509_set_issuer_name(cert, name) == 1;
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    // Taken after signing, because the digest covers the signature as well.
    ok = ok && sha256Of(cert, &out->fingerprint);
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return false;
    }
    out->key = key;
    out->cert = cert;
    return true;
}

// --- DCEP -------------------------------------------------------------------

void putBigEndian(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    // Writes the low `bytes` bytes, highest first: 256 in two bytes is shifted by 8 and then by 0,
    // giving 0x01 and 0x00.
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Builds the opening message: a fixed part of 1 + 1 + 2 + 4 + 2 + 2 = 12 bytes, then the label's
// 10 without a closing zero, 22 in all.
std::vector<uint8_t> dcepOpen() {
    std::vector<uint8_t> m;
    m.push_back(DCEP_OPEN);
    m.push_back(CHANNEL_UNORDERED_REXMIT);
    putBigEndian(&m, 256, 2);  // priority: normal
    putBigEndian(&m, 0, 4);    // no retransmissions
    putBigEndian(&m, static_cast<uint32_t>(std::strlen(CHANNEL_LABEL)), 2);
    putBigEndian(&m, 0, 2);  // no protocol
    m.insert(m.end(), CHANNEL_LABEL, CHANNEL_LABEL + std::strlen(CHANNEL_LABEL));
    return m;
}

// The label of a DATA_CHANNEL_OPEN; false when the message is cut short.
bool dcepOpenLabel(const std::vector<uint8_t>& m, std::string* label) {
    // The length test comes first: the fields up to index 11 are read below, and `m.size() - 12`
    // would wrap around for a shorter message.
    if (m.size() < 12 || m[0] != DCEP_OPEN) return false;
    size_t labelSize = (size_t{m[8]} << 8) | m[9];
    size_t protocolSize = (size_t{m[10]} << 8) | m[11];
    // Two 16-bit lengths add up to at most 131,070, so the sum cannot overflow. Bytes beyond the
    // protocol name are tolerated.
    if (labelSize + protocolSize > m.size() - 12) return false;
    label->assign(reinterpret_cast<const char*>(m.data() + 12), labelSize);
    return true;
}

}  // namespace

// --- the peer -------------------------------------------------------------

struct RtcPeer::Impl {
    RtcRole role = RtcRole::Offerer;
    // Borrowed: no reference is taken, so whoever made the context must keep it until the peer is
    // gone.
    GMainContext* context = nullptr;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    // Set when at least one TURN server was accepted; teardown then has to let the agent close in
    // its own time.
    bool usesRelays = false;
    GSource* tick = nullptr;
    // True while this peer is counted in g_sctpUsers and registered with usrsctp, so teardown
    // gives back just what setUp took.
    bool sctpHeld = false;

    Certificate certificate;
    SSL_CTX* sslContext = nullptr;
    SSL* ssl = nullptr;
    // The datagram the BIO hands to OpenSSL next, if any.
    const uint8_t* bioIn = nullptr;
    size_t bioInSize = 0;

    std::string localUfrag, localPwd;
    // An offerer's description is made in setUp, an answerer's when the offer comes. Local
    // candidates are held back until then.
    bool localReady = false;
    RtcDescription local;
    bool haveRemote = false;
    SdpSession remote;
    std::deque<RtcCandidate> localCandidates;
    // Remote candidates that came before the description they belong to; setRemoteDescription
    // tries them afterwards.
    std::deque<RtcCandidate> queuedRemote;

    RtcState state = RtcState::New;
    RtcCloseReason reason = RtcCloseReason::None;
    RtcPath path = RtcPath::Unknown;
    // Set when the remote description is taken; zero before that, so waiting for the other side's
    // description has no limit here.
    int64_t openDeadlineUs = 0;

    // Decided from the setup attributes of the two descriptions, so it means nothing before
    // `haveRemote`.
    bool dtlsClient = false;
    bool iceConnected = false;
    bool handshakeStarted = false;
    bool handshakeDone = false;
    // Remembers why OpenSSL gave up, since its own error would just say that verification failed.
    bool fingerprintMismatch = false;

    struct socket* sctp = nullptr;
    bool sctpUp = false;
    // Chosen from the DTLS role at first, then replaced by the remote side's stream when it is the
    // remote side that opens the channel.
    uint16_t streamId = 0;
    bool channelOpen = false;
    bool openSent = false;
    // What usrsctp handed over, taken after it returns (so that answering
    // never re-enters it).
    struct SctpEvent {
        // A notification with empty data stands for the socket itself having gone.
        bool notification = false;
        uint16_t sid = 0;
        uint32_t ppid = 0;
        std::vector<uint8_t> data;
    };
    std::deque<SctpEvent> events;
    SctpEvent partial;  // a message still coming in pieces
    bool partialTooLarge = false;

    std::deque<std::vector<uint8_t>> received;
    std::deque<std::string> texts;  // text messages, apart from the datagrams
    // `dropped` gathers messages that could not be sent as well as received ones that were too
    // large or found the queue full.
    uint64_t packetsSent = 0, bytesSent = 0, packetsReceived = 0, bytesReceived = 0, dropped = 0;

    ~Impl() { teardown(); }

    // Gives everything back from the outermost layer down. Each part is cleared as it goes, so a
    // second run from ~Impl after close(), or a run after setUp stopped halfway, frees nothing
    // twice.
    void teardown() {
        if (tick) {
            g_source_destroy(tick);
            g_source_unref(tick);
            tick = nullptr;
        }
        if (sctp) {
            // Closing may still send a packet through sctpOutput, so it happens while this peer is
            // registered and its SSL object exists.
            usrsctp_close(sctp);
            sctp = nullptr;
        }
        if (sctpHeld) {
            usrsctp_deregister_address(this);
            g_livePeers.erase(this);
            sctpRelease();
            sctpHeld = false;
        }
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (sslContext) {
            SSL_CTX_free(sslContext);
            sslContext = nullptr;
        }
        if (agent) {
            // Detaches the receive callback, and the next line the signals. The agent can outlive
            // this object while it closes, and must not call back into it.
            nice_agent_attach_recv(agent, stream, 1, context, nullptr, nullptr);
            g_signal_handlers_disconnect_by_data(agent, this);
            if (usesRelays) {
                // The TURN allocations are given back first; the agent goes
                // once that is done, as the context runs on.
                g_main_context_push_thread_default(context);
                // GIO delivers the completion on the context that is the thread's default at this
                // moment, hence the push and pop around it. The callback gets no user data because
                // the Impl may be gone by then.
                nice_agent_close_async(agent, onAgentClosed, nullptr);
                g_main_context_pop_thread_default(context);
            } else {
                g_object_unref(agent);
            }
            agent = nullptr;
        }
        // Both free functions accept null, so this also holds when no certificate was made.
        X509_free(certificate.cert);
        EVP_PKEY_free(certificate.key);
        certificate = Certificate{};
    }

    // The first reason stays. Nothing is freed here, because the call can come from inside an
    // OpenSSL, usrsctp or libnice callback that still uses those objects; close() or the
    // destructor does the freeing.
    void closeWith(RtcCloseReason why) {
        if (state == RtcState::Closed) return;
        state = RtcState::Closed;
        reason = why;
        channelOpen = false;
    }

    // ICE -----------------------------------------------------------------

    static void onAgentClosed(GObject* agent, GAsyncResult*, gpointer) { g_object_unref(agent); }

    void iceSend(const void* data, size_t size) {
        if (!agent) return;
        int sent = nice_agent_send(agent, stream, 1, static_cast<guint>(size), static_cast<const gchar*>(data));
        // A datagram ICE cannot send counts as lost on the way: it is left out of the totals, and
        // DTLS and SCTP deal with the loss as with one in the network.
        if (sent < 0) return;
        ++packetsSent;
        bytesSent += size;
    }

    static void onRecv(NiceAgent*, guint, guint, guint size, gchar* data, gpointer self) {
        auto* p = static_cast<Impl*>(self);
        ++p->packetsReceived;
        p->bytesReceived += size;
        auto* bytes = reinterpret_cast<const uint8_t*>(data);
        // RFC 7983: 20 to 63 is DTLS (libnice keeps STUN to itself).
        if (size > 0 && bytes[0] >= 20 && bytes[0] <= 63) p->dtlsInput(bytes, size);
    }

    static void onState(NiceAgent*, guint, guint component, guint state, gpointer self) {
        auto* p = static_cast<Impl*>(self);
        if (component != 1) return;
        // Either state can be the first to report a usable pair, and `handshakeStarted` keeps the
        // second from starting the handshake again. The DTLS server does not start here; it waits
        // for the client's first datagram.
        if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
            p->iceConnected = true;
            if (p->dtlsClient && !p->handshakeStarted) p->handshake();
        } else if (state == NICE_COMPONENT_STATE_FAILED) {
            p->closeWith(RtcCloseReason::IceFailed);
        }
    }

    static void onCandidate(NiceAgent*, NiceCandidate* c, gpointer self) {
        auto* p = static_cast<Impl*>(self);
        // The stream has a single component and ICE over TCP is switched off, so nothing else
        // belongs in the description.
        if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP || c->component_id != 1) return;
        SdpCandidate s;
        s.foundation = c->foundation;
        s.component = 1;
        s.transport = "udp";
        s.priority = c->priority;
        char text[NICE_ADDRESS_STRING_LEN] = {};
        nice_address_to_string(&c->addr, text);
        s.address = text;
        s.port = static_cast<uint16_t>(nice_address_get_port(&c->addr));
        switch (c->type) {
        case NICE_CANDIDATE_TYPE_HOST: s.type = "host"; break;
        case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: s.type = "srflx"; break;
        case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: s.type = "prflx"; break;
        case NICE_CANDIDATE_TYPE_RELAYED: s.type = "relay"; break;
        }
        // Candidates that are not host ones also name the local address they were derived from, as
        // the SDP syntax asks.
        if (c->type != NICE_CANDIDATE_TYPE_HOST) {
            char base[NICE_ADDRESS_STRING_LEN] = {};
            nice_address_to_string(&c->base_addr, base);
            s.relatedAddress = base;
            s.relatedPort = static_cast<uint16_t>(nice_address_get_port(&c->base_addr));
        }
        s.ufrag = p->localUfrag;
        // sdpMid is filled in when taken: an answerer's comes with the offer.
        p->localCandidates.push_back(RtcCandidate{writeCandidate(s), "", 0, p->localUfrag});
    }

    static void onSelectedPair(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer self) {
        auto* p = static_cast<Impl*>(self);
        // One relayed end is enough for the traffic to pass through a TURN server.
        bool relayed = local->type == NICE_CANDIDATE_TYPE_RELAYED || remote->type == NICE_CANDIDATE_TYPE_RELAYED;
        p->path = relayed ? RtcPath::Relayed : RtcPath::Direct;
    }

    // The offerer names the one media section "0"; an answerer has to repeat the name the offer
    // used.
    std::string localMid() const { return role == RtcRole::Answerer && haveRemote ? remote.mid : "0"; }

    // Checks one candidate against the remote description and hands it to libnice. It needs
    // `remote` to be filled in, which is why addRemoteCandidate queues those that come too early.
    RtcRefusal addCandidateNow(const RtcCandidate& rc, SdpRefusal* sdpWhy) {
        SdpCandidate c;
        SdpRefusal why = parseCandidate(rc.candidate, &c);
        if (why != SdpRefusal::None) {
            if (sdpWhy) *sdpWhy = why;
            return RtcRefusal::BadCandidate;
        }
        // A given mid must match the remote one. Without a mid the line index decides, and with a
        // single media section that can only be 0.
        if (!rc.sdpMid.empty() ? rc.sdpMid != remote.mid : rc.sdpMLineIndex != 0) return RtcRefusal::WrongMid;
        // The fragment can stand beside the candidate and inside its line. Each is compared when
        // present, so a candidate left from another ICE session is refused while one without a
        // fragment passes.
        if (!rc.usernameFragment.empty() && rc.usernameFragment != remote.iceUfrag) return RtcRefusal::WrongUfrag;
        if (!c.ufrag.empty() && c.ufrag != remote.iceUfrag) return RtcRefusal::WrongUfrag;
        if (c.transport != "udp") return RtcRefusal::TcpCandidate;
        // Browsers may hide a local address behind an mDNS name. libnice's parser below takes
        // numeric addresses, so such names get a refusal of their own; the size test asks for at
        // least one character before ".local".
        if (c.address.size() > 6 && c.address.compare(c.address.size() - 6, 6, ".local") == 0)
            return RtcRefusal::MdnsCandidate;
        if (c.component != 1) return RtcRefusal::IceRefused;
        NiceCandidateType type = c.type == "host"    ? NICE_CANDIDATE_TYPE_HOST
                                 : c.type == "srflx" ? NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE
                                 : c.type == "prflx" ? NICE_CANDIDATE_TYPE_PEER_REFLEXIVE
                                                     : NICE_CANDIDATE_TYPE_RELAYED;
        NiceCandidate* nc = nice_candidate_new(type);
        nc->transport = NICE_CANDIDATE_TRANSPORT_UDP;
        nc->stream_id = stream;
        nc->component_id = 1;
        nc->priority = c.priority;
        g_strlcpy(nc->foundation, c.foundation.c_str(), sizeof nc->foundation);
        if (!nice_address_set_from_string(&nc->addr, c.address.c_str())) {
            nice_candidate_free(nc);
            return RtcRefusal::UnsupportedAddress;
        }
        nice_address_set_port(&nc->addr, c.port);
        // A related address that cannot be read is left out and does not refuse the candidate.
        if (!c.relatedAddress.empty() && nice_address_set_from_string(&nc->base_addr, c.relatedAddress.c_str()))
            nice_address_set_port(&nc->base_addr, c.relatedPort);
        GSList* list = g_slist_append(nullptr, nc);
        // libnice takes its own copies and returns how many candidates it accepted, so 1 is
        // success for this list of one; list and candidate are freed here in either case.
        int added = nice_agent_set_remote_candidates(agent, stream, 1, list);
        g_slist_free(list);
        nice_candidate_free(nc);
        return added == 1 ? RtcRefusal::None : RtcRefusal::IceRefused;
    }

    // DTLS ----------------------------------------------------------------

    static int bioWrite(BIO* bio, const char* data, int size) {
        auto* p = static_cast<Impl*>(BIO_get_data(bio));
        if (size > 0) p->iceSend(data, static_cast<size_t>(size));
        return size;
    }

    // Gives OpenSSL the one datagram that dtlsInput put in place, once. The next read finds
    // nothing and asks for a retry, which OpenSSL reports as SSL_ERROR_WANT_READ and which ends
    // the read loop.
    static int bioRead(BIO* bio, char* out, int capacity) {
        auto* p = static_cast<Impl*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        if (!p->bioIn) {
            BIO_set_retry_read(bio);
            return -1;
        }
        // Whatever exceeds the caller's room is lost with this read, as with a UDP socket, since
        // the datagram is cleared right after.
        size_t n = std::min(p->bioInSize, static_cast<size_t>(std::max(capacity, 0)));
        std::memcpy(out, p->bioIn, n);
        p->bioIn = nullptr;
        p->bioInSize = 0;
        return static_cast<int>(n);
    }

    static long bioCtrl(BIO* bio, int command, long, void*) {
        auto* p = static_cast<Impl*>(BIO_get_data(bio));
        switch (command) {
        // OpenSSL flushes after each flight of the handshake and takes anything but success as a
        // failure. Nothing is buffered here, so there is nothing to do.
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_PENDING: return p->bioIn ? static_cast<long>(p->bioInSize) : 0;
        case BIO_CTRL_WPENDING: return 0;
        case BIO_CTRL_DGRAM_QUERY_MTU: return static_cast<long>(LINK_MTU);
        case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD: return 0;
        default: return 0;
        }
    }

    static int bioCreate(BIO* bio) {
        // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD* bioMethod() {
        // Made once on first use and shared by all peers; it is kept for the life of the process.
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvastrum ice");
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_create(m, bioCreate);
            return m;
        }();
        return method;
    }

    // Accepts any certificate (browsers' are self-signed) whose SHA-256 is
    // the remote description's fingerprint.
    static int verifyPeer(int, X509_STORE_CTX* store) {
        // Certificates above the leaf do not matter: the verdict falls at depth 0, where the
        // fingerprint is compared. The result of OpenSSL's own chain check is not used.
        if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
        // The callback has no argument of its own, so the peer is found through the SSL object,
        // where makeSsl stored it.
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* p = static_cast<Impl*>(SSL_get_app_data(ssl));
        std::array<uint8_t, 32> seen{};
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        if (!cert || !sha256Of(cert, &seen) || seen != p->remote.fingerprint) {
            p->fingerprintMismatch = true;
            return 0;
        }
        return 1;
    }

    // Needs the remote description taken and `dtlsClient` decided, because the role is fixed here
    // and the verification reads the remote fingerprint.
    bool makeSsl() {
        ssl = SSL_new(sslContext);
        if (!ssl) return false;
        SSL_set_app_data(ssl, this);
        BIO* bio = BIO_new(bioMethod());
        if (!bio) return false;
        BIO_set_data(bio, this);
        // The same BIO serves both directions, and the SSL object takes it over: SSL_free in
        // teardown frees it too.
        SSL_set_bio(ssl, bio, bio);
        // Keeps OpenSSL from asking the BIO for an MTU, so the link size set on the next line
        // holds for the handshake's fragments.
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(ssl, static_cast<long>(LINK_MTU));
        if (dtlsClient) SSL_set_connect_state(ssl);
        else SSL_set_accept_state(ssl);
        return true;
    }

    void dtlsFailed() {
        // OpenSSL's error queue belongs to the thread and not to one connection. A leftover entry
        // would mislead SSL_get_error at the next call, also for another peer.
        ERR_clear_error();
        closeWith(fingerprintMismatch ? RtcCloseReason::FingerprintMismatch : RtcCloseReason::DtlsFailed);
    }

    // Takes the handshake as far as it can go now. It is called again for each datagram that
    // arrives until it is done; wanting to read is the normal answer in between, and other errors
    // close the peer.
    void handshake() {
        if (!ssl || state == RtcState::Closed) return;
        handshakeStarted = true;
        int r = SSL_do_handshake(ssl);
        if (r == 1) {
            handshakeDone = true;
            afterHandshake();
            return;
        }
        int error = SSL_get_error(ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) dtlsFailed();
    }

    void afterHandshake() {
        X509* cert = SSL_get1_peer_certificate(ssl);
        std::array<uint8_t, 32> seen{};
        // Compares the fingerprint once more on the finished connection, so that SCTP does not
        // start without a matching certificate even if the verify callback did not run.
        bool match = cert && sha256Of(cert, &seen) && seen == remote.fingerprint;
        X509_free(cert);
        if (!match) {
            fingerprintMismatch = true;
            dtlsFailed();
            return;
        }
        startSctp();
    }

    // Feeds one datagram through OpenSSL. `data` is libnice's buffer and good for this call alone,
    // so `bioIn` is cleared on the ways out that follow.
    void dtlsInput(const uint8_t* data, size_t size) {
        if (!ssl || state == RtcState::Closed) return;
        bioIn = data;
        bioInSize = size;
        // The datagram that completes the handshake goes on into the read loop, since records
        // carrying data may already be waiting in OpenSSL.
        if (!handshakeDone) {
            handshake();
            if (!handshakeDone || state == RtcState::Closed) {
                bioIn = nullptr;
                return;
            }
        }
        uint8_t record[4096];
        for (;;) {
            int n = SSL_read(ssl, record, sizeof record);
            if (n > 0) {
                // usrsctp knows the association by this object's address, the one registered in
                // setUp. It may call onSctpReceive before it returns, and that only queues.
                if (sctp) usrsctp_conninput(this, record, static_cast<size_t>(n), 0);
                continue;
            }
            int error = SSL_get_error(ssl, n);
            // The other side sent its closing alert, which ends the channel in good order.
            if (error == SSL_ERROR_ZERO_RETURN) closeWith(RtcCloseReason::ChannelClosed);
            else if (error != SSL_ERROR_WANT_READ) ERR_clear_error();  // a bad record is dropped
            break;
        }
        bioIn = nullptr;
        // Handled after usrsctp and OpenSSL have returned, because an answer, such as the
        // channel's ACK, goes through both again.
        takeEvents();
    }

    // SCTP ----------------------------------------------------------------

    static int onSctpReceive(struct socket*, union sctp_sockstore, void* data, size_t size,
                             struct sctp_rcvinfo info, int flags, void* self) {
        // Runs inside usrsctp, so it queues and answers nothing itself. Without data the socket
        // has ended, which becomes a notification with no bytes.
        auto* p = static_cast<Impl*>(self);
        if (!data) {
            p->events.push_back(SctpEvent{true, 0, 0, {}});
            return 1;
        }
        auto* bytes = static_cast<uint8_t*>(data);
        if (flags & MSG_NOTIFICATION) {
            p->events.push_back(SctpEvent{true, 0, 0, std::vector<uint8_t>(bytes, bytes + size)});
        } else {
            // A message may come in several pieces; they gather here until the one flagged
            // MSG_EOR.
            SctpEvent& m = p->partial;
            m.sid = info.rcv_sid;
            m.ppid = ntohl(info.rcv_ppid);
            // With 60,000 bytes gathered, a piece of 8,000 would make 68,000, above 65,536: the
            // message is marked and, at its last piece, counted as dropped instead of queued.
            if (m.data.size() + size > MAX_RECEIVED_MESSAGE) p->partialTooLarge = true;
            else m.data.insert(m.data.end(), bytes, bytes + size);
            if (flags & MSG_EOR) {
                if (p->partialTooLarge) ++p->dropped;
                else p->events.push_back(std::move(m));
                p->partial = SctpEvent{};
                p->partialTooLarge = false;
            }
        }
        // usrsctp hands the buffer over as malloc'd memory that the receiver has to free.
        std::free(data);
        return 1;
    }

    // Sends one SCTP packet as one DTLS record. A failure is returned to usrsctp, whose own timers
    // decide whether the data goes again.
    static int sctpOutputFor(Impl* p, const void* data, size_t size) {
        if (!p->ssl || !p->handshakeDone) return -1;
        if (SSL_write(p->ssl, data, static_cast<int>(size)) <= 0) {
            ERR_clear_error();
            return -1;
        }
        return 0;
    }

    template <typename T>
    void option(int level, int name, const T& value) {
        usrsctp_setsockopt(sctp, level, name, &value, static_cast<socklen_t>(sizeof value));
    }

    // With AF_CONN an address is just a pointer chosen by the program. Both ends use this object,
    // and usrsctp passes it back to sctpOutput to say which peer a packet belongs to.
    sockaddr_conn sctpAddress(uint16_t port) {
        sockaddr_conn a{};
        a.sconn_family = AF_CONN;
        a.sconn_port = htons(port);
        a.sconn_addr = this;
        return a;
    }

    // Opens the association over the finished DTLS connection. The options come before bind and
    // connect so that they apply to the association from its first packet.
    void startSctp() {
        sctp = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, onSctpReceive, nullptr, 0, this);
        if (!sctp) {
            closeWith(RtcCloseReason::SctpFailed);
            return;
        }
        usrsctp_set_non_blocking(sctp, 1);
        // Lingering for zero seconds makes a close abort the association at once, instead of
        // leaving a socket that waits for a shutdown and keeps the stack busy.
        option(SOL_SOCKET, SO_LINGER, linger{1, 0});
        // Small messages leave at once and are not held back to be bundled with later ones.
        option(IPPROTO_SCTP, SCTP_NODELAY, int{1});
        // Makes usrsctp fill in the stream and payload id that onSctpReceive reads from `info`.
        option(IPPROTO_SCTP, SCTP_RECVRCVINFO, int{1});
        // Data channels are closed by resetting their stream, so both asking for a reset and
        // answering one must be allowed.
        option(IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, sctp_assoc_value{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ});
        sctp_initmsg init{};
        init.sinit_num_ostreams = 1024;
        init.sinit_max_instreams = 1024;
        option(IPPROTO_SCTP, SCTP_INITMSG, init);
        // The reports notification() works from. Those it has no case for are ignored there.
        for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SHUTDOWN_EVENT, SCTP_REMOTE_ERROR}) {
            sctp_event e{};
            e.se_assoc_id = SCTP_FUTURE_ASSOC;
            e.se_type = type;
            e.se_on = 1;
            option(IPPROTO_SCTP, SCTP_EVENT, e);
        }
        sctp_paddrparams params{};
        params.spp_assoc_id = SCTP_FUTURE_ASSOC;
        // Path MTU discovery relies on a network layer that is not beneath this socket, so the
        // packet size is fixed to what one DTLS record in one datagram can hold.
        params.spp_flags = SPP_PMTUD_DISABLE;
        params.spp_pathmtu = SCTP_MTU;
        option(IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params);
        // The DTLS client opens channels on even streams and the server on odd ones, so the two
        // sides cannot pick the same one.
        streamId = dtlsClient ? 0 : 1;
        sockaddr_conn local = sctpAddress(SDP_SCTP_PORT);
        sockaddr_conn peer = sctpAddress(remote.sctpPort);
        if (usrsctp_bind(sctp, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
            closeWith(RtcCloseReason::SctpFailed);
            return;
        }
        // Both sides connect at the same time, which SCTP resolves into one association, so
        // neither listens. The socket does not block, hence EINPROGRESS is the expected answer.
        int r = usrsctp_connect(sctp, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        if (r < 0 && errno != EINPROGRESS) closeWith(RtcCloseReason::SctpFailed);
        takeEvents();
    }

    // Sends one message and returns false when usrsctp will not take it, for instance because its
    // send buffer is full: the socket does not wait. Channel control goes ordered and reliable.
    bool sctpSend(uint16_t sid, uint32_t ppid, const void* data, size_t size, bool unordered) {
        sctp_sendv_spa spa{};
        spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
        spa.sendv_sndinfo.snd_sid = sid;
        spa.sendv_sndinfo.snd_ppid = htonl(ppid);
        // Unordered messages get a retransmission limit of 0: each is sent once, and a later one
        // does not wait for a lost one.
        if (unordered) {
            spa.sendv_sndinfo.snd_flags = SCTP_UNORDERED;
            spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
            spa.sendv_prinfo.pr_value = 0;
        }
        ssize_t sent = usrsctp_sendv(sctp, data, size, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
        return sent >= 0;
    }

    void resetOutgoingStream() {
        if (!sctp || !sctpUp) return;
        // The structure ends in a list without a size of its own, so room for the one stream id is
        // added behind it.
        size_t size = sizeof(sctp_reset_streams) + sizeof(uint16_t);
        std::vector<uint8_t> raw(size);
        auto* reset = reinterpret_cast<sctp_reset_streams*>(raw.data());
        reset->srs_assoc_id = SCTP_ALL_ASSOC;
        reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
        reset->srs_number_streams = 1;
        reset->srs_stream_list[0] = streamId;
        usrsctp_setsockopt(sctp, IPPROTO_SCTP, SCTP_RESET_STREAMS, raw.data(), static_cast<socklen_t>(size));
    }

    // Turns an SCTP report into the peer's state. What the same loss is called depends on
    // `channelOpen`: ChannelClosed after the channel opened, SctpFailed before.
    void notification(const std::vector<uint8_t>& raw) {
        if (raw.empty()) {  // the socket went
            closeWith(channelOpen ? RtcCloseReason::ChannelClosed : RtcCloseReason::SctpFailed);
            return;
        }
        union sctp_notification n;
        if (raw.size() < sizeof n.sn_header) return;
        // Cleared first, so the fields a shorter report does not carry read as zero.
        std::memset(&n, 0, sizeof n);
        std::memcpy(&n, raw.data(), std::min(raw.size(), sizeof n));
        switch (n.sn_header.sn_type) {
        case SCTP_ASSOC_CHANGE:
            if (n.sn_assoc_change.sac_state == SCTP_COMM_UP) {
                sctpUp = true;
                // The offerer opens the channel once the association is up; the answerer waits for
                // that message. `openSent` also keeps a second report from opening it twice.
                if (role == RtcRole::Offerer && !openSent) {
                    std::vector<uint8_t> open = dcepOpen();
                    openSent = sctpSend(streamId, PPID_CONTROL, open.data(), open.size(), false);
                    if (!openSent) closeWith(RtcCloseReason::SctpFailed);
                }
            } else if (n.sn_assoc_change.sac_state == SCTP_COMM_LOST ||
                       n.sn_assoc_change.sac_state == SCTP_CANT_STR_ASSOC) {
                closeWith(channelOpen ? RtcCloseReason::ChannelClosed : RtcCloseReason::SctpFailed);
            } else if (n.sn_assoc_change.sac_state == SCTP_SHUTDOWN_COMP) {
                closeWith(RtcCloseReason::ChannelClosed);
            }
            break;
        case SCTP_SHUTDOWN_EVENT: closeWith(RtcCloseReason::ChannelClosed); break;
        case SCTP_STREAM_RESET_EVENT: {
            const auto& e = n.sn_strreset_event;
            // Only a reset of the other side's stream means it closed the channel. The report
            // about this side's own outgoing reset also arrives here and is passed over.
            if (!(e.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
            // The ids follow the fixed part at two bytes each, so 4 bytes beyond it make two
            // streams. They are read from `raw`, since the union's copy may have cut the list.
            size_t count = raw.size() < sizeof(sctp_stream_reset_event)
                               ? 0
                               : (raw.size() - sizeof(sctp_stream_reset_event)) / sizeof(uint16_t);
            const uint8_t* list = raw.data() + sizeof(sctp_stream_reset_event);
            bool ours = count == 0;  // an empty list resets every stream
            for (size_t i = 0; i < count; ++i) {
                uint16_t sid;
                // Copied byte by byte because the list need not be aligned for 16-bit reads.
                std::memcpy(&sid, list + i * sizeof sid, sizeof sid);
                if (sid == streamId) ours = true;
            }
            if (ours && (channelOpen || openSent)) {
                // A data channel is closed by both sides resetting their half, so the reset is
                // answered before the peer closes.
                resetOutgoingStream();
                closeWith(RtcCloseReason::ChannelClosed);
            }
            break;
        }
        default: break;
        }
    }

    // Handles one complete message: channel control first, then data, which counts only on the
    // channel's own stream.
    void message(SctpEvent& m) {
        if (m.ppid == PPID_CONTROL) {
            if (m.data.empty()) return;
            if (m.data[0] == DCEP_ACK) {
                // An ACK counts only for an opening this side sent, on the stream it was sent on.
                if (openSent && m.sid == streamId) openChannel();
            } else if (m.data[0] == DCEP_OPEN) {
                std::string label;
                if (!dcepOpenLabel(m.data, &label) || label != CHANNEL_LABEL) {
                    closeWith(RtcCloseReason::ChannelRefused);
                    return;
                }
                // A second opening with the right label is left unanswered, and the existing
                // channel goes on.
                if (channelOpen || openSent) return;  // one channel only
                // A channel uses the same stream id in both directions, so the opener's choice
                // replaces this side's own.
                streamId = m.sid;
                uint8_t ack = DCEP_ACK;
                if (!sctpSend(streamId, PPID_CONTROL, &ack, 1, false)) {
                    closeWith(RtcCloseReason::SctpFailed);
                    return;
                }
                openChannel();
            }
            return;
        }
        if (m.sid != streamId) return;
        // A datagram before the ACK also says the channel is open (RFC 8832).
        if (!channelOpen && openSent) openChannel();
        if (!channelOpen) return;
        if (m.ppid == PPID_BINARY) queueReceived(std::move(m.data));
        else if (m.ppid == PPID_BINARY_EMPTY) queueReceived({});
        else if (m.ppid == PPID_STRING && m.data.size() <= MAX_TEXT && texts.size() < MAX_TEXTS)
            texts.emplace_back(m.data.begin(), m.data.end());
    }

    void openChannel() {
        // A peer closed earlier must not come back to life through a late message.
        if (state == RtcState::Closed) return;
        channelOpen = true;
        state = RtcState::Open;
    }

    void queueReceived(std::vector<uint8_t> datagram) {
        // When full, the newcomer is dropped and those already waiting are kept, so a caller that
        // does not read cannot make memory grow without end.
        if (received.size() >= MAX_QUEUED) {
            ++dropped;
            return;
        }
        received.push_back(std::move(datagram));
    }

    // Works through what usrsctp left behind, and is called after the places that enter it. Once
    // the peer is closed, the rest of the queue is thrown away.
    void takeEvents() {
        while (!events.empty()) {
            // Moved out before it is handled, because a handler that sends can have usrsctp add
            // further events to the queue.
            SctpEvent e = std::move(events.front());
            events.pop_front();
            if (state == RtcState::Closed) continue;
            if (e.notification) notification(e.data);
            else message(e);
        }
    }

    // The loop ----------------------------------------------------------------

    static gboolean onTick(gpointer self) {
        auto* p = static_cast<Impl*>(self);
        // The timers are shared, so this may send packets or queue events for other peers as well;
        // those take their events on their own ticks or input.
        sctpAdvanceTimers();
        if (p->ssl && p->handshakeStarted && !p->handshakeDone && p->state != RtcState::Closed) {
            // UDP may lose handshake messages. This sends the last flight again when its timer has
            // run out, and a negative result means the handshake has failed for good.
            if (DTLSv1_handle_timeout(p->ssl) < 0) p->dtlsFailed();
        }
        p->takeEvents();
        // The limit holds while connecting; an open channel or a peer still waiting for a
        // description is not touched.
        if (p->state == RtcState::Connecting && p->openDeadlineUs && nowUs() > p->openDeadlineUs)
            p->closeWith(p->stalledAt());
        // The tick goes on after the peer has closed and ends with teardown, which owns the
        // source.
        return G_SOURCE_CONTINUE;
    }

    // What did not happen in time: ICE found no pair (no end of candidates
    // ever comes, so libnice itself never gives up), DTLS or SCTP did not
    // finish, or the channel was never opened.
    RtcCloseReason stalledAt() const {
        // Asks from the bottom layer up, so the first unfinished one is named. With ICE connected
        // but no handshake done, for example, the answer is DtlsFailed.
        if (!iceConnected) return RtcCloseReason::IceFailed;
        if (!handshakeDone) return RtcCloseReason::DtlsFailed;
        if (!sctpUp) return RtcCloseReason::SctpFailed;
        return RtcCloseReason::TimedOut;
    }

    // For an answerer this must come after the offer is stored, because the section name is copied
    // from it.
    void makeLocalDescription(SdpSetup setup) {
        SdpSession s;
        s.iceUfrag = localUfrag;
        s.icePwd = localPwd;
        s.fingerprint = certificate.fingerprint;
        s.setup = setup;
        s.mid = localMid();
        s.maxMessageSize = SDP_MAX_MESSAGE_SIZE;
        uint64_t id = 0;
        RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
        local.type = role == RtcRole::Offerer ? "offer" : "answer";
        // The session id is random, with the top bit cleared so that it also fits a signed 64-bit
        // number.
        local.sdp = writeSdp(s, id & 0x7fffffffffffffffULL);
        localReady = true;
    }

    // Builds all that is needed before a remote description exists. On failure it returns with
    // some parts made, and create() lets the Impl's destructor take them down.
    bool setUp(const RtcPeerConfig& config, std::string* error) {
        role = config.role;
        // Without a context from the caller it uses the thread's default one, or else the global
        // default.
        context = config.context ? config.context : g_main_context_get_thread_default();
        if (!context) context = g_main_context_default();
        if (!makeCertificate(&certificate)) {
            *error = "cannot make a DTLS certificate";
            return false;
        }
        sslContext = SSL_CTX_new(DTLS_method());
        // Protocol and ciphers are pinned to DTLS 1.2 with ECDSA suites, which is the kind of key
        // makeCertificate produces.
        bool ok = sslContext && SSL_CTX_set_min_proto_version(sslContext, DTLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_max_proto_version(sslContext, DTLS1_2_VERSION) == 1 &&
                  SSL_CTX_use_certificate(sslContext, certificate.cert) == 1 &&
                  SSL_CTX_use_PrivateKey(sslContext, certificate.key) == 1 &&
                  SSL_CTX_set_cipher_list(sslContext,
                                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
                                          "ECDHE-ECDSA-AES256-GCM-SHA384") == 1;
        if (!ok) {
            ERR_clear_error();
            *error = "cannot set up DTLS";
            return false;
        }
        // Asks for a certificate in both roles. Without the second flag a client could leave its
        // own out and the server would go on.
        SSL_CTX_set_verify(sslContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verifyPeer);
        // Has OpenSSL read a datagram as a whole; bioRead drops whatever a read leaves behind.
        SSL_CTX_set_read_ahead(sslContext, 1);
        // ChaCha20-Poly1305 first, where this side chooses (as the DTLS
        // server): its records carry no explicit nonce, 8 bytes fewer than
        // AES-GCM's on every datagram.
        SSL_CTX_set_options(sslContext, SSL_OP_CIPHER_SERVER_PREFERENCE);

        agent = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
        if (!agent) {
            *error = "cannot make an ICE agent";
            return false;
        }
        // The offerer takes the controlling role, so the two sides agree on who picks the pair.
        // ICE over TCP is off, matching the candidate checks above.
        g_object_set(agent, "controlling-mode", role == RtcRole::Offerer, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
        for (const std::string& address : config.localAddresses) {
            NiceAddress a;
            nice_address_init(&a);
            if (!nice_address_set_from_string(&a, address.c_str())) {
                *error = "not a local address: " + address;
                return false;
            }
            nice_agent_add_local_address(agent, &a);
        }
        stream = nice_agent_add_stream(agent, 1);
        if (stream == 0) {
            *error = "cannot add an ICE stream";
            return false;
        }
        bool haveStun = false;
        for (const RtcIceServer& server : config.iceServers) {
            for (const std::string& url : server.urls) {
                IceServerAddress a;
                // A URL that cannot be read or resolved is skipped; the peer goes on with the
                // remaining servers or with none.
                if (!iceServerAddress(url, &a)) continue;
                // The agent has room for one STUN server, so the first usable one is set. TURN
                // servers add up: with two of each kind, one STUN and both TURN servers are in
                // use.
                if (!a.turn && !haveStun) {
                    g_object_set(agent, "stun-server", a.ip.c_str(), "stun-server-port", guint{a.port}, nullptr);
                    haveStun = true;
                } else if (a.turn) {
                    // The call stands on the left of the `||`, so it is made for each TURN server
                    // even when an earlier one has already set the flag.
                    usesRelays = nice_agent_set_relay_info(agent, stream, 1, a.ip.c_str(), a.port,
                                                           server.username.c_str(), server.credential.c_str(),
                                                           a.relay) ||
                                 usesRelays;
                }
            }
        }
        // Connected before gathering starts, so that no candidate is missed.
        g_signal_connect(agent, "component-state-changed", G_CALLBACK(onState), this);
        g_signal_connect(agent, "new-candidate-full", G_CALLBACK(onCandidate), this);
        g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(onSelectedPair), this);
        // libnice also needs the component attached to a running context for its own connectivity
        // checks.
        nice_agent_attach_recv(agent, stream, 1, context, onRecv, this);
        gchar* ufrag = nullptr;
        gchar* pwd = nullptr;
        if (!nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd)) {
            *error = "no ICE credentials";
            return false;
        }
        // Copied before gathering, since onCandidate writes the fragment into each candidate; the
        // originals are freed with g_free.
        localUfrag = ufrag;
        localPwd = pwd;
        g_free(ufrag);
        g_free(pwd);

        // Taken late in the setup, so the earlier failures leave the shared stack alone. The flag
        // is set once all three steps are done.
        sctpAcquire();
        usrsctp_register_address(this);
        g_livePeers.insert(this);
        sctpHeld = true;

        tick = g_timeout_source_new(TICK_MS);
        g_source_set_callback(tick, onTick, this, nullptr);
        g_source_attach(tick, context);

        // Comes last because candidates may be signalled from now on, and what their handlers use
        // is in place.
        if (!nice_agent_gather_candidates(agent, stream)) {
            *error = "cannot gather ICE candidates";
            return false;
        }
        // The offer leaves the DTLS role to the answer.
        if (role == RtcRole::Offerer) makeLocalDescription(SdpSetup::ActPass);
        return true;
    }
};

namespace {

int sctpOutput(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
    // The address is compared and not followed until it is known to be live: usrsctp may still
    // send for a socket whose peer has been destroyed.
    if (!g_livePeers.count(address)) return -1;
    auto* p = static_cast<RtcPeer::Impl*>(address);
    return RtcPeer::Impl::sctpOutputFor(p, buffer, length);
}

}  // namespace

// --- the public face ----------------------------------------------------------

const char* rtcStateName(RtcState state) {
    switch (state) {
    case RtcState::New: return "new";
    case RtcState::Connecting: return "connecting";
    case RtcState::Open: return "open";
    case RtcState::Closed: return "closed";
    }
    return "unknown";
}

// These names reach the user as RoomTransport's closeDetail, so changing one changes what is shown
// there.
const char* rtcCloseReasonName(RtcCloseReason reason) {
    switch (reason) {
    case RtcCloseReason::None: return "none";
    case RtcCloseReason::IceFailed: return "iceFailed";
    case RtcCloseReason::DtlsFailed: return "dtlsFailed";
    case RtcCloseReason::FingerprintMismatch: return "fingerprintMismatch";
    case RtcCloseReason::SctpFailed: return "sctpFailed";
    case RtcCloseReason::ChannelRefused: return "channelRefused";
    case RtcCloseReason::ChannelClosed: return "channelClosed";
    case RtcCloseReason::TimedOut: return "timedOut";
    case RtcCloseReason::LocalClose: return "localClose";
    }
    return "unknown";
}

const char* rtcRefusalName(RtcRefusal refusal) {
    switch (refusal) {
    case RtcRefusal::None: return "none";
    case RtcRefusal::BadSdp: return "badSdp";
    case RtcRefusal::WrongType: return "wrongType";
    case RtcRefusal::DescriptionTwice: return "descriptionTwice";
    case RtcRefusal::SetupConflict: return "setupConflict";
    case RtcRefusal::BadCandidate: return "badCandidate";
    case RtcRefusal::WrongMid: return "wrongMid";
    case RtcRefusal::WrongUfrag: return "wrongUfrag";
    case RtcRefusal::TcpCandidate: return "tcpCandidate";
    case RtcRefusal::MdnsCandidate: return "mdnsCandidate";
    case RtcRefusal::UnsupportedAddress: return "unsupportedAddress";
    case RtcRefusal::Closed: return "closed";
    case RtcRefusal::IceRefused: return "iceRefused";
    }
    return "unknown";
}

// Returns null with the reason in `*error`, if that was given, when a part cannot be set up. It
// can block while server names are resolved.
std::unique_ptr<RtcPeer> RtcPeer::create(const RtcPeerConfig& config, std::string* error) {
    auto impl = std::make_unique<Impl>();
    std::string why;
    if (!impl->setUp(config, &why)) {
        if (error) *error = why;
        return nullptr;
    }
    return std::unique_ptr<RtcPeer>(new RtcPeer(std::move(impl)));
}

RtcPeer::RtcPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// close() says goodbye while the layers still work; the Impl's destructor then finds nothing left
// to free.
RtcPeer::~RtcPeer() { close(); }

RtcRole RtcPeer::role() const { return impl_->role; }

bool RtcPeer::localDescription(RtcDescription* out) const {
    // False for an answerer until the offer has been taken, which is how RoomTransport tells
    // whether there is something to send.
    if (!impl_->localReady) return false;
    *out = impl_->local;
    return true;
}

bool RtcPeer::takeLocalCandidate(RtcCandidate* out) {
    // Candidates are held back until the local description exists. The caller can then send the
    // description first, and the section name filled in below is settled.
    if (!impl_->localReady || impl_->localCandidates.empty()) return false;
    *out = std::move(impl_->localCandidates.front());
    impl_->localCandidates.pop_front();
    out->sdpMid = impl_->localMid();
    return true;
}

// Takes the other side's description, once, and starts connecting. A refusal leaves the peer as it
// was, so a proper description can still follow.
RtcRefusal RtcPeer::setRemoteDescription(const std::string& type, const std::string& sdp, SdpRefusal* sdpWhy) {
    Impl& p = *impl_;
    if (p.state == RtcState::Closed) return RtcRefusal::Closed;
    if (p.haveRemote) return RtcRefusal::DescriptionTwice;
    if (type != (p.role == RtcRole::Answerer ? "offer" : "answer")) return RtcRefusal::WrongType;
    // Parsed into a local, so a description that is refused leaves no trace in the peer.
    SdpSession remote;
    SdpRefusal why = parseSdp(sdp, &remote);
    if (why != SdpRefusal::None) {
        if (sdpWhy) *sdpWhy = why;
        return RtcRefusal::BadSdp;
    }
    SdpSetup answerSetup = SdpSetup::Active;
    if (p.role == RtcRole::Offerer) {
        // This side offered actpass: the answer picks.
        if (remote.setup == SdpSetup::ActPass) return RtcRefusal::SetupConflict;
        // An answer saying passive makes this side the DTLS client, and one saying active makes it
        // the server.
        p.dtlsClient = remote.setup == SdpSetup::Passive;
    } else {
        // An offer of actpass or passive is answered with active, so this side is the client; an
        // offer of active is answered with passive.
        answerSetup = remote.setup == SdpSetup::Active ? SdpSetup::Passive : SdpSetup::Active;
        p.dtlsClient = answerSetup == SdpSetup::Active;
    }
    p.remote = std::move(remote);
    p.haveRemote = true;
    // Comes after the role and the remote fingerprint are stored, since both are needed from here
    // on.
    if (!p.makeSsl()) {
        p.closeWith(RtcCloseReason::DtlsFailed);
        // The description itself was acceptable, so no refusal is returned; the caller learns of
        // the failure from state() and closeReason().
        return RtcRefusal::None;
    }
    // Set before the candidates below are added, as the connectivity checks on them need these
    // credentials.
    nice_agent_set_remote_credentials(p.agent, p.stream, p.remote.iceUfrag.c_str(), p.remote.icePwd.c_str());
    if (p.role == RtcRole::Answerer) p.makeLocalDescription(answerSetup);
    p.state = RtcState::Connecting;
    p.openDeadlineUs = nowUs() + int64_t{OPEN_TIMEOUT_MS} * 1000;
    // The description's own candidates, then those that came before it;
    // any of them that cannot be used is dropped as a late one would be.
    for (const std::string& line : p.remote.candidates)
        p.addCandidateNow(RtcCandidate{line, p.remote.mid, 0, ""}, nullptr);
    while (!p.queuedRemote.empty()) {
        p.addCandidateNow(p.queuedRemote.front(), nullptr);
        p.queuedRemote.pop_front();
    }
    // onState starts the handshake only if the role is known by then. If ICE was connected before
    // that, it has to be started here.
    if (p.dtlsClient && p.iceConnected && !p.handshakeStarted) p.handshake();
    return RtcRefusal::None;
}

RtcRefusal RtcPeer::addRemoteCandidate(const RtcCandidate& candidate, SdpRefusal* sdpWhy) {
    Impl& p = *impl_;
    if (p.state == RtcState::Closed) return RtcRefusal::Closed;
    // An empty candidate marks the end of the other side's candidates. It is accepted and has no
    // effect.
    if (candidate.candidate.empty()) return RtcRefusal::None;
    if (p.haveRemote) return p.addCandidateNow(candidate, sdpWhy);
    // Parsed early just to refuse a malformed line at once. Whether section and fragment fit is
    // checked when the queue is worked off, and a mismatch is then dropped silently.
    SdpCandidate parsed;
    SdpRefusal why = parseCandidate(candidate.candidate, &parsed);
    if (why != SdpRefusal::None) {
        if (sdpWhy) *sdpWhy = why;
        return RtcRefusal::BadCandidate;
    }
    // Bounds what a remote side can make this one store before its description comes.
    if (p.queuedRemote.size() >= MAX_SDP_CANDIDATES) return RtcRefusal::IceRefused;
    p.queuedRemote.push_back(candidate);
    return RtcRefusal::None;
}

RtcState RtcPeer::state() const { return impl_->state; }

RtcCloseReason RtcPeer::closeReason() const { return impl_->reason; }

RtcPath RtcPeer::path() const { return impl_->path; }

void RtcPeer::send(const uint8_t* data, size_t size) {
    Impl& p = *impl_;
    if (p.state != RtcState::Open || size > MAX_DATAGRAM) {
        ++p.dropped;
        return;
    }
    // The filler byte for an empty datagram; its value means nothing, since the payload id tells
    // the receiver.
    uint8_t empty = 0;
    bool sent = size == 0 ? p.sctpSend(p.streamId, PPID_BINARY_EMPTY, &empty, 1, true)
                          : p.sctpSend(p.streamId, PPID_BINARY, data, size, true);
    if (!sent) ++p.dropped;
    // Sending enters usrsctp, which may have queued events before returning.
    p.takeEvents();
}

void RtcPeer::sendText(const std::string& text) {
    Impl& p = *impl_;
    if (p.state != RtcState::Open || text.empty() || text.size() > MAX_TEXT) return;
    // Texts share the datagrams' stream and delivery, so they can be lost or overtake one another.
    const bool sent = p.sctpSend(p.streamId, PPID_STRING, text.data(), text.size(), true);
    if (!sent) ++p.dropped;
    p.takeEvents();
}

bool RtcPeer::receive(uint8_t* buffer, size_t capacity, size_t* size) {
    Impl& p = *impl_;
    if (p.received.empty()) return false;
    const std::vector<uint8_t>& d = p.received.front();
    *size = d.size();
    if (!d.empty()) std::memcpy(buffer, d.data(), std::min(capacity, d.size()));
    p.received.pop_front();
    return true;
}

bool RtcPeer::takeText(std::string* out) {
    Impl& p = *impl_;
    if (p.texts.empty()) return false;
    *out = std::move(p.texts.front());
    p.texts.pop_front();
    return true;
}

// Says goodbye from the top layer down, then frees everything. Calling it again is harmless, since
// the parts it would use have been cleared.
void RtcPeer::close() {
    Impl& p = *impl_;
    // Goes before the TLS shutdown, because the reset travels as a DTLS record and OpenSSL writes
    // no more data after its closing alert.
    if (p.channelOpen) p.resetOutgoingStream();
    if (p.ssl && p.handshakeDone) {
        SSL_shutdown(p.ssl);
        ERR_clear_error();
    }
    // Leaves an earlier reason in place, so a failure is not renamed to LocalClose when the owner
    // tidies up.
    p.closeWith(RtcCloseReason::LocalClose);
    p.teardown();
}

// The counters are plain fields of the Impl, which close() does not clear, so they can still be
// read afterwards.
uint64_t RtcPeer::udpPacketsSent() const { return impl_->packetsSent; }
uint64_t RtcPeer::udpBytesSent() const { return impl_->bytesSent; }
uint64_t RtcPeer::udpPacketsReceived() const { return impl_->packetsReceived; }
uint64_t RtcPeer::udpBytesReceived() const { return impl_->bytesReceived; }
uint64_t RtcPeer::datagramsDropped() const { return impl_->dropped; }
