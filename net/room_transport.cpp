/*
 * Joins a relay room, builds a WebRTC peer once both sides are there, and carries the session's
 * datagrams over it. RelayClient's callbacks feed Impl::onMessage, which creates the peer, answers
 * descriptions and passes candidates on. Impl::follow does the other half: it sends local
 * candidates out, copies the peer's state into the link's and enforces the current deadline. Both
 * halves advance while the shared GLib context is iterated, so a caller has to keep calling
 * waitForDatagram for the link to open, time out or deliver. Closed is final, and the first reason
 * given stays.
 */
#include "net/room_transport.h"

#include <glib.h>

#include <algorithm>

#include "net/relay_client.h"

namespace {

int64_t nowUs() { return steadyClockUs(); }

// Runs `context` until `done()` or `us` microseconds have passed, as the
// thread's default context (libsoup's dispatch looks for its own there).
template <typename Done>
void iterateFor(GMainContext* context, int64_t us, Done done) {
    g_main_context_push_thread_default(context);
    struct Pop {
        GMainContext* context;
        ~Pop() { g_main_context_pop_thread_default(context); }
    } pop{context};
    // The limit is fixed once, so a timer that fires slightly early leads to another round with
    // what is left instead of a short wait.
    const int64_t until = nowUs() + us;
    while (!done()) {
        const int64_t left = until - nowUs();
        // With no time left the context still gets one pass that does not block. A call with `us`
        // = 0 is therefore a poll, and it skips even that when `done()` already holds.
        if (left <= 0) {
            g_main_context_iteration(context, FALSE);
            return;
        }
        bool fired = false;
        // Rounded up to whole milliseconds: 1500 us left becomes 2 ms and 1 us becomes 1 ms.
        // Rounding down would give a 0 ms timer for the last fraction and make the loop spin.
        GSource* timer = g_timeout_source_new(static_cast<guint>((left + 999) / 1000));
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &fired, nullptr);
        g_source_attach(timer, context);
        while (!fired && !done()) g_main_context_iteration(context, TRUE);
        // `fired` lives on this round's stack, so the source is destroyed before the round ends,
        // also when `done()` ended it before the timer fired.
        g_source_destroy(timer);
        g_source_unref(timer);
    }
}

}  // namespace

// The link's state, shared by the relay's callbacks and the public methods. It lives on the heap
// at a fixed address, which those callbacks capture.
struct RoomTransport::Impl {
    RoomConfig config;
    GMainContext* context = g_main_context_new();
    std::unique_ptr<RelayClient> relay;
    std::unique_ptr<RtcPeer> peer;
    WebLinkState state = WebLinkState::Waiting;
    std::string reason, detail;
    // Tells a relay lost after it let this side in (relayClosed) from one that did not get that
    // far (relayUnreachable).
    bool welcomed = false;
    // Stays true after the link closes, so endBeforeMatch can tell a link that failed to open from
    // one that ended later.
    bool wasOpen = false;
    std::vector<RtcIceServer> relayIceServers;
    // Zero means no limit, as while alone in the room after the welcome or once the channel is
    // open.
    int64_t deadlineUs = 0;  // the current wait's limit
    std::string deadlineReason = "relayUnreachable";
    // A datagram taken from the peer to learn that one waits.
    std::vector<uint8_t> held;
    // The datagram's full size, which can exceed what `held` has room for.
    size_t heldSize = 0;
    bool holding = false;
    uint64_t bytesSent = 0, bytesReceived = 0;

    ~Impl() {
        // The peer and the relay client were both given the context, so they go before its
        // reference is dropped.
        peer.reset();
        relay.reset();
        g_main_context_unref(context);
    }

    void close(const std::string& why) {
        if (state == WebLinkState::Closed) return;
        state = WebLinkState::Closed;
        reason = why;
        // A peer that closed by itself is not closed again here; its resources go with the object.
        // The object stays either way, so its counters and path can still be read.
        if (peer != nullptr && peer->state() != RtcState::Closed) peer->close();
    }

    void onMessage(const RelayMessage& message) {
        // Once the channel is open the relay has no more say: a Left or a closed socket must not
        // end a working link.
        if (state == WebLinkState::Open || state == WebLinkState::Closed) return;
        switch (message.kind) {
            case RelayMessageKind::Welcome:
                welcomed = true;
                relayIceServers = message.iceServers;
                // Cleared before connect(), which sets the next limit. The other way round would
                // wipe the limit for the channel's opening.
                deadlineUs = 0;
                if (message.others > 0) connect();
                break;
            case RelayMessageKind::Arrived: connect(); break;
            case RelayMessageKind::Left: close("peerLeftEarly"); break;
            case RelayMessageKind::Leaving:
                // The other side gave up on reaching this one.
                if (message.leaving == "iceFailed") close("iceFailed");
                break;
            case RelayMessageKind::Description:
                if (peer != nullptr) describe(message.description);
                break;
            case RelayMessageKind::Candidate:
                // One the peer cannot use is dropped without a word, as the page drops it.
                if (peer != nullptr) peer->addRemoteCandidate(message.candidate);
                break;
        }
    }

    void onRelayClosed() {
        if (state == WebLinkState::Open || state == WebLinkState::Closed) return;
        const std::string refusal = relay->refusal();
        detail = relay->failure();
        if (refusal == "idle") close("roomIdle");
        else if (!refusal.empty()) close("roomRefused");
        else close(welcomed ? "relayClosed" : "relayUnreachable");
    }

    // Both sides are in the room: the peer, and the host's offer.
    void connect() {
        // Welcome and Arrived can both lead here, and a second call must not replace the peer.
        if (peer != nullptr || state == WebLinkState::Closed) return;
        state = WebLinkState::Connecting;
        deadlineUs = nowUs() + int64_t{WebTransport::CONNECT_MS} * 1000;
        deadlineReason = "iceFailed";
        RtcPeerConfig rtc;
        rtc.role = config.host ? RtcRole::Offerer : RtcRole::Answerer;
        rtc.iceServers = config.iceServers;
        // The configured servers come first. The peer takes just the first usable STUN server, so
        // a configured one wins over the relay's, while TURN servers from both lists are used.
        rtc.iceServers.insert(rtc.iceServers.end(), relayIceServers.begin(), relayIceServers.end());
        rtc.context = context;
        std::string error;
        peer = RtcPeer::create(rtc, &error);
        if (peer == nullptr) {
            detail = error;
            close("iceFailed");
            return;
        }
        RtcDescription offer;
        // An offerer's description is ready as soon as create() returns, so the offer goes out
        // here, ahead of the candidates that follow() sends.
        if (config.host && peer->localDescription(&offer)) relay->send(descriptionMessage(offer));
    }

    void describe(const RtcDescription& description) {
        SdpRefusal why = SdpRefusal{};
        const RtcRefusal refusal = peer->setRemoteDescription(description.type, description.sdp, &why);
        if (refusal != RtcRefusal::None) {
            detail = std::string(rtcRefusalName(refusal)) + (refusal == RtcRefusal::BadSdp ? std::string(" (") + sdpRefusalName(why) + ")" : "");
            close("iceFailed");
            return;
        }
        RtcDescription answer;
        // The answer exists once the offer has been taken. If the peer closed itself meanwhile
        // there is none, nothing is sent, and follow() picks up the close.
        if (!config.host && peer->localDescription(&answer)) relay->send(descriptionMessage(answer));
    }

    // After the context ran: candidates out, the peer's state, the limits.
    void follow() {
        // Runs between iterations, outside the libraries' callbacks, so closing the peer here does
        // not pull it from under one of them.
        if (peer != nullptr && state != WebLinkState::Closed) {
            RtcCandidate candidate;
            while (peer->takeLocalCandidate(&candidate)) relay->send(candidateMessage(candidate));
            const RtcState now = peer->state();
            if (now == RtcState::Open && state == WebLinkState::Connecting) {
                state = WebLinkState::Open;
                wasOpen = true;
                deadlineUs = 0;
            } else if (now == RtcState::Closed) {
                detail = rtcCloseReasonName(peer->closeReason());
                // The reason is chosen from the state before close() overwrites it: a loss after
                // opening is channelClosed, one during setup is iceFailed.
                close(state == WebLinkState::Open ? "channelClosed" : "iceFailed");
            }
        }
        if (state != WebLinkState::Closed && state != WebLinkState::Open && deadlineUs != 0 && nowUs() > deadlineUs)
            close(deadlineReason);
    }

    bool datagramWaits() {
        // A datagram already held is still handed out after the link closes.
        if (holding) return true;
        if (peer == nullptr || state != WebLinkState::Open) return false;
        held.resize(RtcPeer::MAX_DATAGRAM);
        holding = peer->receive(held.data(), held.size(), &heldSize);
        return holding;
    }
};

SiteConfig findSite(const RoomLink& page) {
    GMainContext* context = g_main_context_new();
    std::string text, problem;
    bool done = false;
    {
        // The callback writes to this function's locals, so the inner scope ends the fetch before
        // they and the context go.
        SiteFetch fetch(context, pageConfigUrl(page), SITE_FETCH_S, 64 * 1024,
                        [&](unsigned status, const std::string& body, const std::string& failure) {
                            done = true;
                            // Four outcomes: 200 gives the text; 404 leaves both strings empty,
                            // since a missing file is no problem; 0 means no HTTP answer and
                            // reports the failure; another status is reported by number.
                            if (status == 200) text = body;
                            else if (status != 404 && status != 0) problem = "HTTP status " + std::to_string(status);
                            else if (status == 0) problem = failure;
                            if (status == 200 && !failure.empty()) problem = failure;
                        });
        // 5 s become 5,500,000 us, half a second beyond the fetch's own limit, which leaves time
        // for its callback to report a timeout in its own words.
        iterateFor(context, int64_t{SITE_FETCH_S} * 1'000'000 + 500'000, [&] { return done; });
        if (!done) problem = "no answer within " + std::to_string(SITE_FETCH_S) + " s";
    }
    g_main_context_unref(context);
    SiteConfig site = readSiteConfig(text, page);
    if (!problem.empty()) site.problems.insert(site.problems.begin(), "it cannot be read: " + problem + "; the defaults are used");
    return site;
}

RoomTransport::RoomTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<RoomTransport> RoomTransport::start(const RoomConfig& config, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->deadlineUs = nowUs() + int64_t{WebTransport::RELAY_ANSWER_MS} * 1000;
    // Ownership of the Impl moves into the transport below, but its address does not change, so
    // the pointer in the callbacks stays good.
    Impl* self = impl.get();
    impl->relay = std::make_unique<RelayClient>(
        impl->context, relayRoomUrl(config.relayUrl, config.room, config.host),
        [self](const RelayMessage& message) { self->onMessage(message); }, [self] { self->onRelayClosed(); });
    // A client that is closed straight after construction could not start; later failures arrive
    // through onRelayClosed and end in closeReason().
    if (impl->relay->state() == RelayState::Closed) {
        if (error != nullptr) *error = impl->relay->failure();
        return nullptr;
    }
    return std::unique_ptr<RoomTransport>(new RoomTransport(std::move(impl)));
}

RoomTransport::~RoomTransport() {
    Impl& impl = *impl_;
    impl.close("closed");
    // What the peer and the socket can send at once goes out.
    iterateFor(impl.context, 0, [] { return false; });
}

void RoomTransport::send(const uint8_t* data, size_t size) {
    Impl& impl = *impl_;
    // Dropped without a word while the link is not open or when too large, as a datagram may be.
    // bytesSent counts what is handed to the peer, even if SCTP then refuses it.
    if (impl.state != WebLinkState::Open || size > RtcPeer::MAX_DATAGRAM) return;
    impl.peer->send(data, size);
    impl.bytesSent += size;
}

bool RoomTransport::receive(uint8_t* buffer, size_t capacity, size_t* size) {
    Impl& impl = *impl_;
    if (!impl.datagramWaits()) return false;
    impl.holding = false;
    // Three bounds: the caller's room, the datagram's size, and what `held` has, since the peer
    // reports the full size even when it copied less. `*size` above `capacity` tells the caller of
    // a cut.
    std::copy_n(impl.held.data(), std::min({capacity, impl.heldSize, impl.held.size()}), buffer);
    *size = impl.heldSize;
    impl.bytesReceived += impl.heldSize;
    return true;
}

bool RoomTransport::waitForDatagram(int64_t us) {
    Impl& impl = *impl_;
    impl.follow();
    // A negative wait counts as 0. follow() runs before each check, so state changes and new
    // candidates are handled between iterations and not just at the end.
    iterateFor(impl.context, std::max<int64_t>(us, 0), [&impl] {
        impl.follow();
        return impl.datagramWaits();
    });
    return true;
}

WebLinkState RoomTransport::state() const { return impl_->state; }

std::string RoomTransport::closeReason() const {
    return impl_->state == WebLinkState::Closed ? impl_->reason : "";
}

std::string RoomTransport::relayRefusal() const { return impl_->relay->refusal(); }
std::string RoomTransport::closeDetail() const { return impl_->detail; }

RtcPath RoomTransport::path() const {
    // The peer outlives the link's close, so the path can still be asked for afterwards.
    return impl_->peer != nullptr ? impl_->peer->path() : RtcPath::Unknown;
}

std::string RoomTransport::endBeforeMatch(bool noAnswer) {
    Impl& impl = *impl_;
    if (impl.state == WebLinkState::Closed && impl.reason != "closed" && !impl.wasOpen)
        return impl.reason == "channelClosed" ? "peerLeftEarly" : impl.reason;
    // A side that did get its channel open, or a session that ended for another reason, has no
    // early end to report.
    if (!noAnswer || impl.wasOpen) return "";
    const std::string reason = impl.state == WebLinkState::Waiting ? "relayUnreachable" : "iceFailed";
    // Sent before close() while the relay is still connected. On the other side onMessage acts on
    // iceFailed and ignores another reason.
    impl.relay->send(leavingMessage(reason));
    impl.close(reason);
    // Let the word go out.
    iterateFor(impl.context, 200'000, [&impl] { return impl.relay->waiting() == 0; });
    iterateFor(impl.context, 0, [] { return false; });
    return reason;
}

uint64_t RoomTransport::bytesSent() const { return impl_->bytesSent; }
uint64_t RoomTransport::bytesReceived() const { return impl_->bytesReceived; }
// Zero until the other side has arrived, since no peer exists before that. The counts stay
// readable after the link closes.
uint64_t RoomTransport::udpPacketsSent() const { return impl_->peer ? impl_->peer->udpPacketsSent() : 0; }
uint64_t RoomTransport::udpBytesSent() const { return impl_->peer ? impl_->peer->udpBytesSent() : 0; }
uint64_t RoomTransport::udpPacketsReceived() const { return impl_->peer ? impl_->peer->udpPacketsReceived() : 0; }
uint64_t RoomTransport::udpBytesReceived() const { return impl_->peer ? impl_->peer->udpBytesReceived() : 0; }
