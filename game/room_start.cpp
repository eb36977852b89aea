/*
 * Starts an online match in a page's room and ties the life of its link to the session around it.
 * startInRoom comes first and fills the RoomStart; followRoomLink then wraps the session's
 * callbacks, and roomResult afterwards decides whether the link's end replaces the session's
 * result. All of them reach the transport through start.room, which does not own it. Without
 * KORVASTRUM_ROOMS, starting fails with a message and the rest do nothing.
 */
#include "game/room_start.h"

#ifdef KORVASTRUM_ROOMS

#include <sys/random.h>

#include "net/room_transport.h"

namespace {

std::string freshRoomCode() {
    uint8_t bytes[8] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        // getrandom may give fewer bytes than asked or be interrupted, so only a positive count
        // moves on and the loop asks for the rest.
        if (n > 0) got += static_cast<size_t>(n);
    }
    return roomCodeOf(bytes);
}

}  // namespace

std::optional<RoomStart> startInRoom(const OnlineOptions& options, std::string* error) {
    RoomLink page = *options.room;
    const bool host = options.role == Role::Host;
    // Set before the config and the link are made, so that both carry the same code; a joiner
    // keeps the code from his link.
    if (host) page.room = freshRoomCode();
    SiteConfig site = findSite(page);
    RoomConfig config;
    config.relayUrl = site.relay;
    config.room = page.room;
    config.host = host;
    config.iceServers = std::move(site.iceServers);
    RoomStart start;
    std::unique_ptr<RoomTransport> transport = RoomTransport::start(config, error);
    if (transport == nullptr) return std::nullopt;
    // Taken before the move below empties the pointer; it stays valid as long as start.transport
    // keeps the object.
    start.room = transport.get();
    start.transport = std::move(transport);
    start.link = roomLinkOf(page, page.room);
    start.texts = roomStartTexts(options, start.link);
    start.line = roomStartLine(options, start.link);
    for (const std::string& problem : site.problems) start.notes.push_back(pageConfigUrl(page) + ": " + problem);
    return start;
}

void followRoomLink(OnlineIo& io, RoomStart& start) {
    RoomTransport& transport = *start.room;
    // Holds a reference to the transport, so the wrapped callbacks must not be called once it is
    // destroyed.
    const auto linkEnded = [&transport] { return !transport.endBeforeMatch(false).empty(); };
    // The old callback is copied into the new one before the assignment, so the wrapper calls the
    // caller's own and not itself.
    io.leaving = [leaving = io.leaving, linkEnded] { return linkEnded() || (leaving && leaving()); };
    io.say = [say = io.say, linkEnded](const std::string& line) {
        SessionEnd left;
        left.reason = EndReason::LocalLeft;
        if (linkEnded() && line == onlineEndWords(left).line) return;
        say(line);
    };
}

OnlineResult roomResult(RoomStart& start, OnlineResult result, const std::function<void(const std::string&)>& say) {
    RoomTransport& transport = *start.room;
    const std::string reason = transport.endBeforeMatch(result.reason == EndReason::NoAnswer);
    if (reason.empty()) return result;
    const OnlineEndWords words = linkEndWords(reason);
    // Only the status, line and screen text change; result.reason keeps the session's value.
    result.exitStatus = words.exitStatus;
    result.line = words.line;
    result.screenText = words.screenText;
    say(words.line);
    const std::string refusal = transport.relayRefusal(), detail = transport.closeDetail();
    // A refusal comes before the detail: when both are set, only the refusal is said.
    if (!refusal.empty()) say("the relay refused the room: " + refusal);
    else if (!detail.empty()) say("why: " + detail);
    drawMessageScreen(words.screenText);
    return result;
}

RoomWire roomWire(const RoomStart& start) {
    const RoomTransport& t = *start.room;
    return {t.udpPacketsSent(), t.udpBytesSent(), t.udpPacketsReceived(), t.udpBytesReceived(),
            t.path() == RtcPath::Relayed};
}

#else

std::optional<RoomStart> startInRoom(const OnlineOptions&, std::string* error) {
    *error = "this build cannot play in a page's room (it was built without libsoup 3 or the WebRTC peer)";
    return std::nullopt;
}
void followRoomLink(OnlineIo&, RoomStart&) {}
OnlineResult roomResult(RoomStart&, OnlineResult result, const std::function<void(const std::string&)>&) {
    return result;
}
RoomWire roomWire(const RoomStart&) { return {}; }

#endif
