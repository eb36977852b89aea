// Fuzz target: any bytes as a message from the relay, and as a site's
// config.json.
//
// A message the reader takes that this side also writes (a description, a
// candidate, a leaving) must read back the same from what this side writes
// of it; the JSON reader's text quoted back must read as the same string.
// Nothing may read outside its buffer or fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/json_reader.h"
#include "net/relay_messages.h"
#include "net/room_link.h"

namespace {

void same(bool equal) {
    if (!equal) std::abort();
}

void writtenBack(const RelayMessage& message) {
    std::string text;
    switch (message.kind) {
        case RelayMessageKind::Description: text = descriptionMessage(message.description); break;
        case RelayMessageKind::Candidate: text = candidateMessage(message.candidate); break;
        case RelayMessageKind::Leaving: text = leavingMessage(message.leaving); break;
        default: return;
    }
    if (text.size() > RELAY_MESSAGE_BYTES) return;  // escapes may lengthen it past the limit
    RelayMessage again;
    same(readRelayMessage(text, again).refusal == RelayMessageRefusal::Accepted);
    same(again.kind == message.kind && again.description.type == message.description.type &&
         again.description.sdp == message.description.sdp &&
         again.candidate.candidate == message.candidate.candidate &&
         again.candidate.sdpMid == message.candidate.sdpMid &&
         again.candidate.sdpMLineIndex == message.candidate.sdpMLineIndex &&
         again.candidate.usernameFragment == message.candidate.usernameFragment && again.leaving == message.leaving);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RelayMessage message;
    if (readRelayMessage(text, message).refusal == RelayMessageRefusal::Accepted) writtenBack(message);

    JsonValue value;
    if (readJson(text, value) == JsonRefusal::Accepted && value.isString()) {
        JsonValue again;
        JsonLimits roomy;
        roomy.maxBytes = 8 * text.size() + 16;
        same(readJson(jsonQuoted(value.text), again, roomy) == JsonRefusal::Accepted && again.text == value.text);
    }

    RoomLink page;
    if (readSiteUrl("http://10.77.0.10:8000/", page) == RoomLinkRefusal::Accepted) (void)readSiteConfig(text, page);
    RoomLink link;
    (void)readRoomLink(text, link);
    return 0;
}
