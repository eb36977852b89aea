// The browser's transport (see net/web_transport.h); its JavaScript side is
// the library net/web_transport.js.
#include "net/web_transport.h"

#include <algorithm>

extern "C" {
// The number it returns names this link: WebTransport keeps it in handle_ and passes it first in
// every other call declared here.
int web_link_open(const char* relayUrl, const char* room, int host, const char* iceServers, int maxQueued,
                  int relayAnswerMs, int connectMs, const char* seat);
void web_link_close(int handle);
void web_link_give_up(int handle, const char* reason);
int web_link_state(int handle);
void web_link_reason(int handle, int refusal, char* out, int capacity);
int web_link_send(int handle, uint32_t to, const uint8_t* data, int size);
int web_link_receive(int handle, uint8_t* buffer, int capacity);
uint32_t web_link_sender(int handle);
// One call carries all the SeatCall requests: `who` is a newcomer's id for TAKE and REFUSE, and 0
// for the others.
void web_link_seat(int handle, int what, uint32_t who);
void web_link_watch_send(int handle, const char* kind, const uint8_t* data, int size);
int web_link_watchers_arrived(int handle);
}

namespace {

// The buffer starts zeroed, so a reason the library leaves unwritten comes back as an empty
// string. `refusal` picks which of the link's two texts is asked for.
std::string linkReason(int handle, bool refusal) {
    char reason[64] = {};
    web_link_reason(handle, refusal ? 1 : 0, reason, sizeof reason);
    return reason;
}

// web_link_seat's `what`, as net/web_transport.js reads it.
enum SeatCall { SEAT_CLOSED = 0, SEAT_OPEN = 1, TAKE = 2, REFUSE = 3, SEEK = 4, MATCH_RUNS = 5, MATCH_OVER = 6 };

}  // namespace

WebTransport::WebTransport(const WebLinkConfig& config)
    : handle_(web_link_open(config.relayUrl.c_str(), config.room.c_str(), config.host ? 1 : 0,
                            config.iceServers.c_str(), MAX_QUEUED, RELAY_ANSWER_MS, CONNECT_MS,
                            config.seat.c_str())) {}

WebTransport::~WebTransport() {
    web_link_close(handle_);
}

void WebTransport::send(const uint8_t* data, size_t size) {
    sendTo(THE_PEER, data, size);
}

// The size check comes before the cast, so the int always holds the size: 65536 bytes still go
// out, 65537 are dropped without a word to the caller. bytesSent_ grows only when the link reports
// that it took the datagram.
void WebTransport::sendTo(PeerId who, const uint8_t* data, size_t size) {
    if (size > 65536) return;  // far beyond any packet of the session's
    if (web_link_send(handle_, who, data, static_cast<int>(size))) bytesSent_ += size;
}

PeerId WebTransport::sender() const {
    return web_link_sender(handle_);
}

void WebTransport::openSeat(bool open) {
    web_link_seat(handle_, open ? SEAT_OPEN : SEAT_CLOSED, 0);
}

void WebTransport::takeNewcomer(PeerId who) {
    web_link_seat(handle_, TAKE, who);
}

// The reason goes unused, as web_link_seat has no parameter to carry it.
void WebTransport::refuseNewcomer(PeerId who, NewcomerRefusal) {
    web_link_seat(handle_, REFUSE, who);
}

void WebTransport::seekPeer() {
    web_link_seat(handle_, SEEK, 0);
}

void WebTransport::matchRuns() {
    web_link_seat(handle_, MATCH_RUNS, 0);
}

void WebTransport::matchOver() {
    web_link_seat(handle_, MATCH_OVER, 0);
}

// Capping the capacity at 1 << 30 keeps the cast to int positive. A negative length means none
// waits, and *size is then left untouched; a length of 0 still counts as a datagram. The length is
// not cut to `capacity`, so the caller must compare the two before reading the buffer.
bool WebTransport::receive(uint8_t* buffer, size_t capacity, size_t* size) {
    const int length = web_link_receive(handle_, buffer, static_cast<int>(std::min<size_t>(capacity, 1 << 30)));
    if (length < 0) return false;
    *size = static_cast<size_t>(length);
    bytesReceived_ += *size;
    return true;
}

// The clamp keeps the cast within 0 to 3: a -1 from the library would read as state 0, a 7 as
// state 3.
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

// A record longer than MAX_WATCH_RECORD is dropped whole, not cut, and the caller is not told.
void WebTransport::watchSend(const char* kind, const uint8_t* data, size_t size) {
    if (size <= MAX_WATCH_RECORD) web_link_watch_send(handle_, kind, data, static_cast<int>(size));
}

int WebTransport::watchersArrived() {
    return web_link_watchers_arrived(handle_);
}
