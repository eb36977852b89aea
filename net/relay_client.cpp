// The relay's WebSocket and the site's config.json through libsoup 3 (see
// net/relay_client.h). libsoup ties a session to the thread-default context
// of its creation, so each is made, and every call into it is made, with
// the caller's context pushed as the thread default.
#include "net/relay_client.h"

#include <libsoup/soup.h>

#include <deque>

namespace {

// The caller's context as the thread default for a scope.
class OnContext {
public:
    // Pushes and pops must pair up on one thread, innermost first, so an instance belongs in a
    // local variable; a copy would pop the context twice.
    explicit OnContext(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
    ~OnContext() { g_main_context_pop_thread_default(context_); }
    OnContext(const OnContext&) = delete;
    OnContext& operator=(const OnContext&) = delete;

private:
    GMainContext* context_;
};

// An asynchronous call's link back to its owner, who may be gone when it
// completes: the owner clears it, the call's callback frees it.
template <typename Owner>
struct Pending {
    // Null once the owner is destroyed. The callback reads it before freeing the Pending and must
    // touch nothing of the owner when it is null.
    Owner* owner;
};

// The HTTP form of a ws:// or wss:// address (what the handshake's GET goes to).
std::string httpForm(const std::string& url) {
    // rfind from position 0 is a plain prefix test. Cutting 5 characters for ws and 6 for wss
    // leaves the host and path; another scheme passes unchanged.
    if (url.rfind("ws://", 0) == 0) return "http://" + url.substr(5);
    if (url.rfind("wss://", 0) == 0) return "https://" + url.substr(6);
    return url;
}

// Monotonic, so a change of the wall clock can neither stall the send window nor open it early.
int64_t nowUs() { return g_get_monotonic_time(); }

}  // namespace

struct RelayClient::Impl {
    GMainContext* context;
    std::function<void(const RelayMessage&)> onMessage;
    std::function<void()> onClosed;
    SoupSession* session = nullptr;
    GCancellable* cancellable = nullptr;
    // Set while the connect is under way and null after onConnected, so the destructor knows
    // whether a callback is still to come.
    Pending<Impl>* connecting = nullptr;
    // An owned reference from the connect's finish call, kept until the destructor even when the
    // socket has closed before.
    SoupWebsocketConnection* socket = nullptr;
    // Holds a reference besides the context's own; non-null means a wake-up is already planned.
    GSource* sendTimer = nullptr;
    RelayState state = RelayState::Connecting;
    bool wasOpen = false;
    std::string refusal, failure;
    std::deque<std::string> queue;
    std::deque<int64_t> sentAt;  // when the messages of the last second went
    uint64_t refused = 0, sent = 0, received = 0;
    RelayMessageRead lastRefusal;

    // The first call wins and later ones do nothing. The state changes before onClosed runs, so a
    // send from inside that callback returns false; a failure noted earlier by the error signal is
    // kept over `why`.
    void close(const std::string& why) {
        if (state == RelayState::Closed) return;
        state = RelayState::Closed;
        if (failure.empty()) failure = why;
        queue.clear();
        stopTimer();
        if (onClosed) onClosed();
    }

    void stopTimer() {
        if (sendTimer == nullptr) return;
        // Destroying detaches the source so that it cannot fire; the unref then gives back the
        // reference held in sendTimer.
        g_source_destroy(sendTimer);
        g_source_unref(sendTimer);
        sendTimer = nullptr;
    }

    // Sends what the rate allows now; comes back for the rest.
    void flush() {
        if (state != RelayState::Open) return;
        const int64_t now = nowUs();
        while (!sentAt.empty() && sentAt.front() <= now - 1'000'000) sentAt.pop_front();
        // A sliding window: with a limit of 40 and 45 messages queued at once, 40 go now and 5
        // wait until the oldest send is a second old.
        while (!queue.empty() && sentAt.size() < static_cast<size_t>(RELAY_SEND_PER_SECOND)) {
            soup_websocket_connection_send_text(socket, queue.front().c_str());
            queue.pop_front();
            sentAt.push_back(now);
            ++sent;
        }
        if (!queue.empty() && sendTimer == nullptr) {
            // Messages are left over only when sentAt is full, so front() exists. If the oldest
            // send was 400,000 us ago, 600,000 us remain and the wait is 601 ms; the extra one
            // makes up for the truncated division, so the timer is not set too short.
            const int64_t waitMs = (sentAt.front() + 1'000'000 - now) / 1000 + 1;
            sendTimer = g_timeout_source_new(static_cast<guint>(waitMs));
            g_source_set_callback(
                sendTimer,
                [](gpointer data) -> gboolean {
                    Impl* self = static_cast<Impl*>(data);
                    // The context keeps the source alive during its dispatch, so this reference
                    // can go. sendTimer must be null before flush runs, or flush would take a
                    // wake-up as planned and arm no new one.
                    g_source_unref(self->sendTimer);
                    self->sendTimer = nullptr;
                    self->flush();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            g_source_attach(sendTimer, context);
        }
    }

    void take(const std::string& text) {
        RelayMessage message;
        const RelayMessageRead read = readRelayMessage(text, message);
        if (read.refusal != RelayMessageRefusal::Accepted) {
            ++refused;
            lastRefusal = read;
            return;
        }
        // Counted before the callback, so onMessage sees a total that includes its own message.
        ++received;
        if (onMessage) onMessage(message);
    }

    static void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending<Impl>*>(data);
        Impl* self = pending->owner;
        delete pending;
        GError* error = nullptr;
        // The finish call comes before the owner check because its socket or error has to be
        // collected and released even when the client is gone.
        SoupWebsocketConnection* socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
        if (self == nullptr) {
            if (socket != nullptr) {
                // The connect can succeed before a cancellation reaches it. Nobody owns that
                // socket any more, so it is closed and released here.
                soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
                g_object_unref(socket);
            }
            if (error != nullptr) g_error_free(error);
            return;
        }
        self->connecting = nullptr;
        if (socket == nullptr) {
            const std::string why = error != nullptr ? error->message : "the relay's socket did not open";
            if (error != nullptr) g_error_free(error);
            self->close(why);
            return;
        }
        self->socket = socket;
        // As the relay's own bound (ws refuses frames past four times its limit).
        soup_websocket_connection_set_max_incoming_payload_size(socket, 4 * RELAY_MESSAGE_BYTES);
        // The destructor disconnects these handlers by their data pointer, so each must be
        // connected with self.
        g_signal_connect(socket, "message", G_CALLBACK(onSocketMessage), self);
        g_signal_connect(socket, "closed", G_CALLBACK(onSocketClosed), self);
        g_signal_connect(socket, "error", G_CALLBACK(onSocketError), self);
        self->state = RelayState::Open;
        self->wasOpen = true;
        // Sends what was queued while connecting. The state must be Open by now, or flush would
        // return at once.
        self->flush();
    }

    static void onSocketMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        Impl* self = static_cast<Impl*>(data);
        // Messages arriving after close() are ignored, so onMessage is not called once onClosed
        // has been.
        if (self->state != RelayState::Open) return;
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        if (type != SOUP_WEBSOCKET_DATA_TEXT) {
            ++self->refused;
            // A binary message is not looked into; it is booked as if the JSON reader had refused
            // its first character.
            self->lastRefusal = {RelayMessageRefusal::NotJson, JsonRefusal::BadToken};
            return;
        }
        // The data pointer can be null for an empty message, and a std::string must not be built
        // from null. The explicit size also keeps zero bytes inside the text.
        self->take(std::string(bytes != nullptr ? bytes : "", size));
    }

    static void onSocketError(SoupWebsocketConnection*, GError* error, gpointer data) {
        Impl* self = static_cast<Impl*>(data);
        // Only notes the first error; onSocketClosed reports it.
        if (self->failure.empty() && error != nullptr) self->failure = error->message;
    }

    static void onSocketClosed(SoupWebsocketConnection* socket, gpointer data) {
        Impl* self = static_cast<Impl*>(data);
        const gushort code = soup_websocket_connection_get_close_code(socket);
        const char* reason = soup_websocket_connection_get_close_data(socket);
        std::string name = reason != nullptr ? reason : "";
        bool isName = !name.empty() && name.size() <= 32;
        for (const char c : name) isName = isName && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        // Code 4001 with "roomFull" sets refusal and adds no failure. Code 1006 with no noted
        // error gives "the relay closed the socket (code 1006)", and a normal close without an
        // error leaves failure empty.
        if (code >= 4000 && code <= 4999 && isName) {
            self->refusal = name;
            self->close("");
        } else {
            self->close(self->failure.empty() && code != SOUP_WEBSOCKET_CLOSE_NORMAL
                            ? "the relay closed the socket (code " + std::to_string(code) + ")"
                            : self->failure);
        }
    }
};

RelayClient::RelayClient(GMainContext* context, const std::string& roomUrl,
                         std::function<void(const RelayMessage&)> onMessage, std::function<void()> onClosed)
    : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.context = context;
    impl.onMessage = std::move(onMessage);
    impl.onClosed = std::move(onClosed);
    OnContext on(context);
    impl.session = soup_session_new();
    impl.cancellable = g_cancellable_new();
    SoupMessage* message = soup_message_new("GET", httpForm(roomUrl).c_str());
    if (message == nullptr) {
        impl.state = RelayState::Closed;
        impl.failure = "the relay's address " + roomUrl + " is not valid";
        return;
    }
    // Allocated apart from Impl, since the callback may run after the client and its Impl are
    // gone.
    impl.connecting = new Pending<Impl>{&impl};
    soup_session_websocket_connect_async(impl.session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, impl.cancellable,
                                         Impl::onConnected, impl.connecting);
    g_object_unref(message);
}

RelayClient::~RelayClient() {
    Impl& impl = *impl_;
    OnContext on(impl.context);
    // The callbacks are emptied and the owner link is cut before the cancel, so nothing it sets
    // off reaches the caller. A pending onConnected still runs later and frees its Pending.
    impl.onClosed = nullptr;
    impl.onMessage = nullptr;
    impl.stopTimer();
    if (impl.connecting != nullptr) impl.connecting->owner = nullptr;
    g_cancellable_cancel(impl.cancellable);
    if (impl.socket != nullptr) {
        // Must come before the close: a signal emitted after this destructor would reach a freed
        // Impl.
        g_signal_handlers_disconnect_by_data(impl.socket, &impl);
        if (soup_websocket_connection_get_state(impl.socket) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(impl.socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(impl.socket);
    }
    g_object_unref(impl.cancellable);
    g_object_unref(impl.session);
}

bool RelayClient::send(const std::string& text) {
    Impl& impl = *impl_;
    // While connecting, text is accepted and waits. True means queued, not delivered: if the
    // socket closes first, close() drops it.
    if (impl.state == RelayState::Closed || text.size() > RELAY_MESSAGE_BYTES) return false;
    impl.queue.push_back(text);
    OnContext on(impl.context);
    impl.flush();
    return true;
}

RelayState RelayClient::state() const { return impl_->state; }
bool RelayClient::wasOpen() const { return impl_->wasOpen; }
std::string RelayClient::refusal() const { return impl_->refusal; }
// An error may be noted while the socket still counts as open; it is held back until Closed so
// that the text and the state agree.
std::string RelayClient::failure() const { return impl_->state == RelayState::Closed ? impl_->failure : ""; }
uint64_t RelayClient::messagesRefused() const { return impl_->refused; }
RelayMessageRead RelayClient::lastRefusal() const { return impl_->lastRefusal; }
size_t RelayClient::waiting() const { return impl_->queue.size(); }
uint64_t RelayClient::messagesSent() const { return impl_->sent; }
uint64_t RelayClient::messagesReceived() const { return impl_->received; }

// ---- SiteFetch --------------------------------------------------------------

struct SiteFetch::Impl {
    GMainContext* context;
    SoupSession* session = nullptr;
    GCancellable* cancellable = nullptr;
    // A reference is kept here because onRead asks the message for its status; null when the
    // address could not be parsed.
    SoupMessage* message = nullptr;
    Pending<Impl>* pending = nullptr;
    size_t maxBytes = 0;
    std::function<void(unsigned, const std::string&, const std::string&)> done;

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending<Impl>*>(data);
        Impl* self = pending->owner;
        delete pending;
        GError* error = nullptr;
        // As in onConnected, the result is collected before the owner is looked at, so a cancelled
        // fetch releases its body or error too.
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        if (self == nullptr) {
            if (body != nullptr) g_bytes_unref(body);
            if (error != nullptr) g_error_free(error);
            return;
        }
        self->pending = nullptr;
        unsigned status = 0;
        std::string text, failure;
        if (body == nullptr) {
            failure = error != nullptr ? error->message : "no answer";
        } else {
            status = soup_message_get_status(self->message);
            gsize size = 0;
            const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
            // A 200 that is too large keeps its status but has an empty text, so a caller must
            // look at failure as well. Another status, such as 404, is passed on with an empty
            // text and no failure.
            if (status == SOUP_STATUS_OK && size > self->maxBytes)
                failure = "it is larger than " + std::to_string(self->maxBytes) + " bytes";
            else if (status == SOUP_STATUS_OK && bytes != nullptr)
                text.assign(bytes, size);
            g_bytes_unref(body);
        }
        if (error != nullptr) g_error_free(error);
        if (self->done) self->done(status, text, failure);
    }
};

SiteFetch::SiteFetch(GMainContext* context, const std::string& url, unsigned timeoutS, size_t maxBytes,
                     std::function<void(unsigned, const std::string&, const std::string&)> done)
    : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.context = context;
    impl.maxBytes = maxBytes;
    impl.done = std::move(done);
    OnContext on(context);
    impl.session = soup_session_new_with_options("timeout", timeoutS, "idle-timeout", timeoutS, nullptr);
    impl.cancellable = g_cancellable_new();
    impl.message = soup_message_new("GET", url.c_str());
    if (impl.message == nullptr) {
        // Reported on the context's next turn, as any other answer.
        impl.pending = new Pending<Impl>{&impl};
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending<Impl>*>(data);
                Impl* self = pending->owner;
                delete pending;
                if (self != nullptr) {
                    self->pending = nullptr;
                    if (self->done) self->done(0, "", "the address is not valid");
                }
                return G_SOURCE_REMOVE;
            },
            impl.pending, nullptr);
        g_source_attach(source, context);
        // The context holds its own reference since the attach.
        g_source_unref(source);
        return;
    }
    impl.pending = new Pending<Impl>{&impl};
    soup_session_send_and_read_async(impl.session, impl.message, G_PRIORITY_DEFAULT, impl.cancellable, Impl::onRead,
                                     impl.pending);
}

SiteFetch::~SiteFetch() {
    Impl& impl = *impl_;
    OnContext on(impl.context);
    impl.done = nullptr;
    // Cleared before the cancel; the callback that is still due then frees the Pending and leaves
    // this object alone.
    if (impl.pending != nullptr) impl.pending->owner = nullptr;
    g_cancellable_cancel(impl.cancellable);
    if (impl.message != nullptr) g_object_unref(impl.message);
    g_object_unref(impl.cancellable);
    g_object_unref(impl.session);
}
