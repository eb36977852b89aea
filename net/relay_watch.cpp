/*
 * Follows one match over the relay's socket, queueing each record as it comes and giving it out
 * once its delay is over. wait() iterates the context, on which the socket's callbacks fill the
 * queue, and receive() takes from its front. The state goes from Waiting to Open or straight to
 * Closed, and Closed is final. Closing stops new records but leaves the queued ones to be taken.
 */
#include "net/relay_watch.h"

#include <glib.h>

#include <deque>

#include "net/relay_client.h"
#include "net/transport.h"
#include "net/room_link.h"
#include "net/web_transport.h"

struct RelayWatch::Impl {
    struct Record {
        std::string kind;
        std::vector<uint8_t> bytes;
        int64_t dueUs;
    };
    GMainContext* context = g_main_context_new();
    std::unique_ptr<RelayClient> relay;
    int delayUs = 0;
    WebWatchState state = WebWatchState::Waiting;
    std::string reason, refusal;
    std::deque<Record> held;
    bool endHeld = false;
    int64_t welcomeByUs = 0;

    // The client goes first: members are destroyed only after this body, which would be after the
    // context it was made on is let go.
    ~Impl() {
        relay.reset();
        g_main_context_unref(context);
    }

    // The first reason stays: a link closed for badMessage is not renamed when its socket ends
    // later.
    void close(const std::string& why) {
        if (state == WebWatchState::Closed) return;
        state = WebWatchState::Closed;
        reason = why;
    }

    void onMessage(const RelayMessage& message) {
        if (state == WebWatchState::Closed) return;
        if (state == WebWatchState::Waiting && message.kind == RelayMessageKind::Welcome && message.watching) {
            state = WebWatchState::Open;
            return;
        }
        if (state != WebWatchState::Open || message.kind != RelayMessageKind::Watch ||
            message.watchData.size() > MAX_RECORD_BYTES) {
            close("badMessage");
            return;
        }
        if (held.size() >= MAX_QUEUED) {
            close("tooMuch");
            return;
        }
        // Set on arrival, not when the record is taken, so a socket that closes while the end is
        // still held reads as ended.
        endHeld = endHeld || message.watchKind == "end";
        // The delay is the same for each record, so the queue stands in due order and due() needs
        // to look only at its front.
        held.push_back({message.watchKind, message.watchData, steadyClockUs() + delayUs});
    }

    void onClosed() {
        if (state == WebWatchState::Closed) return;
        refusal = relay->refusal();
        // The state is read before close() changes it: it tells a relay lost after its welcome
        // from one that never gave it.
        close(endHeld ? "ended" : !refusal.empty() ? "watchRefused" : state == WebWatchState::Open ? "relayClosed"
                                                                                                 : "relayUnreachable");
    }

    // What the reader refused is no watch message; no welcome in time is no relay.
    void check() {
        if (state == WebWatchState::Closed) return;
        // An address libsoup cannot take closes the client before it tells anyone.
        if (relay->state() == RelayState::Closed) onClosed();
        else if (relay->messagesRefused() > 0) close("badMessage");
        else if (state == WebWatchState::Waiting && steadyClockUs() > welcomeByUs) close("relayUnreachable");
    }

    bool due() const { return !held.empty() && steadyClockUs() >= held.front().dueUs; }
};

RelayWatch::RelayWatch(const std::string& relayUrl, const std::string& code, int delayMs)
    : impl_(std::make_unique<Impl>()) {
    Impl* self = impl_.get();
    self->delayUs = delayMs * 1000;
    self->welcomeByUs = steadyClockUs() + int64_t{WebTransport::RELAY_ANSWER_MS} * 1000;
    self->relay = std::make_unique<RelayClient>(
        self->context, relayWatchUrl(relayUrl, code), [self](const RelayMessage& m) { self->onMessage(m); },
        [self] { self->onClosed(); });
    self->check();
}

RelayWatch::~RelayWatch() = default;

void RelayWatch::wait(int64_t us) {
    Impl& impl = *impl_;
    int64_t until = steadyClockUs() + std::max<int64_t>(us, 0);
    // A held record's time wakes the wait.
    if (!impl.held.empty()) until = std::min(until, impl.held.front().dueUs);
    // With us 20000 and the front record due in 5000, this waits at most 5000; a record already
    // due makes it 0.
    iterateContext(impl.context, std::max<int64_t>(until - steadyClockUs(), 0), [&impl] {
        impl.check();
        return impl.state == WebWatchState::Closed || impl.due();
    });
    impl.check();
}

// Gives one record a call, so several due at once take several calls; on false both outputs are
// left as they were.
bool RelayWatch::receive(std::string& kind, std::vector<uint8_t>& bytes) {
    Impl& impl = *impl_;
    if (!impl.due()) return false;
    kind = std::move(impl.held.front().kind);
    bytes = std::move(impl.held.front().bytes);
    impl.held.pop_front();
    return true;
}

int RelayWatch::held() const { return static_cast<int>(impl_->held.size()); }
WebWatchState RelayWatch::state() const { return impl_->state; }
std::string RelayWatch::closeReason() const { return impl_->state == WebWatchState::Closed ? impl_->reason : ""; }
std::string RelayWatch::refusal() const { return impl_->refusal; }
std::string RelayWatch::failure() const { return impl_->relay->failure(); }
