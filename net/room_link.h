// A page's room link and its site, as the desktop reads them.
//
// A room link is what a page that made a room shows for the friend:
// `http(s)://HOST[:PORT]/PATH#room=CODE`, CODE a room code as web/room_code.js
// has it (8 to 64 letters, digits, '_' and '-'). The page's address is the
// link without its query and fragment (the page's origin and path), and the
// site is that page's: readRoomLink takes a link with its room, readSiteUrl
// a page's address without one (what `--room SITE_URL` is given). HOST is a
// name, an IPv4 address or an IPv6 one in brackets; no user or password.
//
// The relay is found as the page finds it: config.json beside the page
// (pageConfigUrl) names it when its `relay` is a ws:// or wss:// address
// ending in /relay; else it is the page's origin with ws(s) and /relay
// (ownRelayUrl). A missing or broken config.json means the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/relay_messages.h"

enum class RoomLinkRefusal : uint8_t {
    Accepted,
    NotALink,      // no scheme:// at its start
    BadScheme,     // a scheme other than http or https
    NoHost,        // nothing between :// and the path
    BadHost,       // a user or password, or characters no host name has
    BadPort,       // not a number from 1 to 65535
    NoRoom,        // no #room= in a room link
    BadRoomCode,   // #room= with no room code
    HostsLink,     // ?host=CODE: the link of the page that made the room, not the friend's
    RoomInSite,    // a site's address with a #room=: that is a room link (--join)
};

// The refusal's name ("badRoomCode", ...); "accepted" for Accepted.
const char* roomLinkRefusalName(RoomLinkRefusal refusal);
// What the refusal means, in a sentence for the player.
std::string roomLinkRefusalText(RoomLinkRefusal refusal);

struct RoomLink {
    bool secure = false;  // https (the relay then wss)
    std::string host;     // as written (an IPv6 address with its brackets)
    uint16_t port = 0;    // 0: the scheme's own
    std::string path;     // from its '/'; "/" when the link has none
    std::string room;     // the room code; "" for a site
};

// Whether `text` is meant as a link (it starts with a scheme and "://"),
// not HOST[:PORT].
bool looksLikeLink(std::string_view text);

RoomLinkRefusal readRoomLink(std::string_view text, RoomLink& out);
RoomLinkRefusal readSiteUrl(std::string_view text, RoomLink& out);

// The page's address: scheme://host[:port]path.
std::string pageAddress(const RoomLink& page);
// The link to the room `code` of the page: its address with #room=CODE.
std::string roomLinkOf(const RoomLink& page, const std::string& code);
// config.json beside the page.
std::string pageConfigUrl(const RoomLink& page);
// The relay at the page's origin: ws(s)://host[:port]/relay.
std::string ownRelayUrl(const RoomLink& page);
// The address of the room at `relayUrl`, with this side's role.
std::string relayRoomUrl(const std::string& relayUrl, const std::string& room, bool host);

// A room code made of 8 random bytes, as the page makes one (base64url,
// unpadded: 11 characters).
std::string roomCodeOf(const uint8_t (&bytes)[8]);

// The site's settings, as the page takes them from config.json's text.
struct SiteConfig {
    std::string relay;                  // the relay's address
    std::vector<RtcIceServer> iceServers;  // its ICE servers (none when it names none)
    std::vector<std::string> problems;  // what was left out, a sentence each
};
// `text` empty: no config.json (the defaults, no problem).
SiteConfig readSiteConfig(std::string_view text, const RoomLink& page);
