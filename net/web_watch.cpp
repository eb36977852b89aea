// The watcher's link (see net/web_watch.h); its JavaScript side is the
// library net/web_watch.js.
#include "net/web_watch.h"

#include <algorithm>

extern "C" {
int web_watch_open(const char* relayUrl, const char* code, int delayMs, int maxQueued, int maxRecordBytes,
                   int relayAnswerMs);
void web_watch_close(int handle);
int web_watch_state(int handle);
int web_watch_held(int handle);
void web_watch_reason(int handle, int refusal, char* out, int capacity);
int web_watch_receive(int handle, char* kind, int kindCapacity, uint8_t* buffer, int capacity);
}

WebWatchLink::WebWatchLink(const std::string& relayUrl, const std::string& code, int delayMs)
    : handle_(web_watch_open(relayUrl.c_str(), code.c_str(), delayMs, MAX_QUEUED, MAX_RECORD_BYTES,
                             RELAY_ANSWER_MS)) {}

WebWatchLink::~WebWatchLink() {
    web_watch_close(handle_);
}

bool WebWatchLink::receive(std::string& kind, std::vector<uint8_t>& bytes) {
    char name[16] = {};
    // The record's length is known only once the call returns, so the buffer is offered at full
    // size first and cut down afterwards.
    bytes.resize(MAX_RECORD_BYTES);
    const int length = web_watch_receive(handle_, name, sizeof name, bytes.data(), MAX_RECORD_BYTES);
    // A negative length means no record is due. `kind` is then untouched but `bytes` stays
    // MAX_RECORD_BYTES long, so a caller may use them only after true. A length of 0 still counts
    // as a record, with empty bytes.
    if (length < 0) return false;
    // The bound keeps the result within what was offered: a reported 9000 gives 8192 bytes.
    bytes.resize(static_cast<size_t>(std::min(length, MAX_RECORD_BYTES)));
    kind = name;
    return true;
}

int WebWatchLink::held() const {
    return web_watch_held(handle_);
}

WebWatchState WebWatchLink::state() const {
    // The clamp keeps the cast on a named state: 7 reads as Closed, -1 as Waiting. A new state
    // needs the upper bound raised.
    return static_cast<WebWatchState>(std::clamp(web_watch_state(handle_), 0, 2));
}

namespace {
std::string watchReason(int handle, bool refusal) {
    // Zero-filled, so a call that writes nothing yields "".
    char reason[64] = {};
    web_watch_reason(handle, refusal ? 1 : 0, reason, sizeof reason);
    return reason;
}
}  // namespace

std::string WebWatchLink::closeReason() const {
    return watchReason(handle_, false);
}

std::string WebWatchLink::refusal() const {
    return watchReason(handle_, true);
}
