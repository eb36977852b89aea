// The browser's transport (see net/web_transport.h); its JavaScript side is
// the library net/web_transport.js.
#include "net/web_transport.h"

#include <algorithm>

extern "C" {
int web_link_open(const char* relayUrl, const char* room, int host, const char* iceServers, int maxQueued,
                  int relayAnswerMs, int connectMs);
void web_link_close(int handle);
void web_link_give_up(int handle, const char* reason);
int web_link_state(int handle);
void web_link_reason(int handle, int refusal, char* out, int capacity);
int web_link_send(int handle, const uint8_t* data, int size);
int web_link_receive(int handle, uint8_t* buffer, int capacity);
void web_link_watch_send(int handle, const char* kind, const uint8_t* data, int size);
int web_link_watchers_arrived(int handle);
}

namespace {

std::string linkReason(int handle, bool refusal) {
    char reason[64] = {};
    web_link_reason(handle, refusal ? 1 : 0, reason, sizeof reason);
    return reason;
}

}  // namespace

WebTransport::WebTransport(const WebLinkConfig& config)
    : handle_(web_link_open(config.relayUrl.c_str(), config.room.c_str(), config.host ? 1 : 0,
                            config.iceServers.c_str(), MAX_QUEUED, RELAY_ANSWER_MS, CONNECT_MS)) {}

WebTransport::~WebTransport() {
    web_link_close(handle_);
}

void WebTransport::send(const uint8_t* data, size_t size) {
    if (size > 65536) return;  // far beyond any packet of the session's
    if (web_link_send(handle_, data, static_cast<int>(size))) bytesSent_ += size;
}

bool WebTransport::receive(uint8_t* buffer, size_t capacity, size_t* size) {
    const int length = web_link_receive(handle_, buffer, static_cast<int>(std::min<size_t>(capacity, 1 << 30)));
    if (length < 0) return false;
    *size = static_cast<size_t>(length);
    bytesReceived_ += *size;
    return true;
}

WebLinkState WebTransport::state() const {
    return static_cast<WebLinkState>(std::clamp(web_link_state(handle_), 0, 3));
}

std::string WebTransport::closeReason() const {
    return linkReason(handle_, false);
}

std::string WebTransport::relayRefusal() const {
    return linkReason(handle_, true);
}

void WebTransport::giveUp(const char* reason) {
    web_link_give_up(handle_, reason);
}

void WebTransport::watchSend(const char* kind, const uint8_t* data, size_t size) {
    if (size <= MAX_WATCH_RECORD) web_link_watch_send(handle_, kind, data, static_cast<int>(size));
}

int WebTransport::watchersArrived() {
    return web_link_watchers_arrived(handle_);
}
