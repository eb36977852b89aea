// An online match in a page's room (--join LINK, --room SITE_URL;
// game/online_options.h), for the desktop programs that link the room's
// transport (net/room_transport.h): the one place that starts it, and what
// the page does around the session that the programs do too. Built into
// korvastrum_room_start, which only the desktop programs link; in a build
// without the room's transport (no libsoup 3 or no WebRTC peer) starting
// one says so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/online.h"
#include "game/online_options.h"
#include "net/transport.h"

class RoomTransport;

struct RoomStart {
    std::unique_ptr<Transport> transport;
    RoomTransport* room = nullptr;   // the same transport, as the room's
    std::string link;                // the room's link (the host's: made here, for the friend)
    OnlineTexts texts;               // the screen's words before the match
    std::string line;                // what the console says first
    std::vector<std::string> notes;  // config.json's problems, a sentence each
};

// Fetches the site's config.json, makes the host's room code (8 random
// bytes, as the page makes it) and starts the transport in the room.
// nullopt, and *error, when the transport cannot start.
std::optional<RoomStart> startInRoom(const OnlineOptions& options, std::string* error);

// Wraps `io` as the page does around its link: before the match, a link
// that closed ends the wait (leaving), and the local player's leaving that
// this makes is not said as his.
void followRoomLink(OnlineIo& io, RoomStart& start);

// After playOnline: when the link ended before the match (or the session
// found no one while the two never met; the other side then hears why),
// the link's end words (linkEndWords), said through `say` (with the relay's
// refusal or the detail behind it on a second line) and drawn; else
// `result` as it is.
OnlineResult roomResult(RoomStart& start, OnlineResult result,
                        const std::function<void(const std::string&)>& say);

// The UDP datagrams and bytes under the room's channel so far (ICE, DTLS,
// SCTP; without IP and UDP headers), and whether the channel goes through
// a TURN server.
struct RoomWire {
    uint64_t sentPackets = 0, sentBytes = 0, receivedPackets = 0, receivedBytes = 0;
    bool relayed = false;
};
RoomWire roomWire(const RoomStart& start);
