/*
 * Takes a page's address apart, builds the other addresses that follow from it, and settles the
 * site's settings. Both link readers go through readAddress, which fills the page and sets the
 * query and fragment apart; each reader then looks in those for the parameter it needs or refuses.
 * The accepted page gives the address of config.json, and that file's text comes back to
 * readSiteConfig with the same page, whose own relay is the fallback. Nothing here touches the
 * network.
 */
#include "net/room_link.h"

namespace {

constexpr std::string_view RELAY_PATH = "/relay";

// Plain character ranges keep the test independent of the locale, and what passes can stand in a
// query or fragment unescaped.
bool isRoomCode(std::string_view code) {
    if (code.size() < 8 || code.size() > 64) return false;
    for (const char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool isHostName(std::string_view host) {
    if (host.size() > 253) return false;
    // Reads the first character, so the host must not be empty. In brackets only the characters
    // are checked: "[::1]" passes, "[]" is too short.
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (const char c : host.substr(1, host.size() - 2))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        return true;
    }
    for (const char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return host.front() != '.' && host.front() != '-';
}

int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A form-encoded value decoded as URLSearchParams does ('+' a space, %XX a
// byte; a broken escape kept as it is).
std::string formDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            // "%2D" gives 2 * 16 + 13 = 45, a '-'. When the escape is broken or cut off by the
            // end, only its '%' is copied below and the scan goes on with the next character, so
            // "%zz" comes out whole.
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether the form-encoded `params` (a query or fragment without its '?' or
// '#') has `key`; its first value in *value.
bool formValue(std::string_view params, std::string_view key, std::string* value) {
    // Keys are compared after decoding, so "ro%6Fm=x" is found as room. A null value asks only
    // whether the key is there; a key without '=' gives "", and a key not found leaves *value
    // alone.
    while (!params.empty()) {
        const size_t amp = params.find('&');
        const std::string_view pair = params.substr(0, amp);
        const size_t eq = pair.find('=');
        if (formDecoded(pair.substr(0, eq)) == key) {
            if (value != nullptr) *value = eq == std::string_view::npos ? "" : formDecoded(pair.substr(eq + 1));
            return true;
        }
        // The last pair must end the loop here: npos + 1 wraps to 0, which would remove nothing
        // and read the same pair for ever.
        if (amp == std::string_view::npos) break;
        params.remove_prefix(amp + 1);
    }
    return false;
}

// The page's address of `text`; the query and fragment apart.
RoomLinkRefusal readAddress(std::string_view text, RoomLink& out, std::string_view& query, std::string_view& fragment) {
    // Cleared first, so nothing of an earlier link stays; after a refusal it may hold the parts
    // read so far. The query and fragment are views into the text, which must outlive them.
    out = RoomLink{};
    if (!looksLikeLink(text)) return RoomLinkRefusal::NotALink;
    const size_t colon = text.find("://");
    std::string scheme(text.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https") return RoomLinkRefusal::BadScheme;
    out.secure = scheme == "https";
    std::string_view rest = text.substr(colon + 3);
    // The fragment is cut off before the query is looked for, because a '?' after the '#' belongs
    // to the fragment.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (out.path.find_first_of(" \t\r\n\\") != std::string::npos) return RoomLinkRefusal::BadHost;
    if (authority.empty()) return RoomLinkRefusal::NoHost;
    if (authority.find('@') != std::string_view::npos) return RoomLinkRefusal::BadHost;
    // A last colon with a ']' after it is part of an IPv6 address: "[::1]" has no port,
    // "[::1]:8080" has 8080.
    const size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
        const std::string_view port = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
        uint32_t value = 0;
        // Five digits at most keep the value to 99999, so the sum cannot overflow and the range
        // check below catches what is over 65535.
        if (port.empty() || port.size() > 5) return RoomLinkRefusal::BadPort;
        for (const char c : port) {
            if (c < '0' || c > '9') return RoomLinkRefusal::BadPort;
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        // Port 0 is refused as written, since 0 in RoomLink stands for the scheme's own port.
        if (value == 0 || value > 65535) return RoomLinkRefusal::BadPort;
        out.port = static_cast<uint16_t>(value);
    }
    // Asked again now that the port is off: ":8080" passed the first test but leaves no host, and
    // isHostName needs a character to read.
    if (authority.empty()) return RoomLinkRefusal::NoHost;
    if (!isHostName(authority)) return RoomLinkRefusal::BadHost;
    out.host = std::string(authority);
    return RoomLinkRefusal::Accepted;
}

std::string origin(const RoomLink& page, bool socket) {
    std::string text = std::string(socket ? (page.secure ? "wss" : "ws") : (page.secure ? "https" : "http")) + "://" + page.host;
    return page.port == 0 ? text : text + ":" + std::to_string(page.port);
}

// Why `relay` (config.json's) is no relay address, as web/site_config.js says it; "" when it is one.
std::string relayProblem(const std::string& relay) {
    const std::string shown = "relay " + jsonQuoted(relay);
    const bool socket = relay.rfind("ws://", 0) == 0 || relay.rfind("wss://", 0) == 0;
    // Without "://" this sum wraps round to a meaningless place, but then !socket is true and the
    // test below ends before using it.
    const size_t hostAt = relay.find("://") + 3;
    if (!socket || relay.size() == hostAt || relay[hostAt] == '/' || relay.find_first_of(" \t\r\n") != std::string::npos)
        return shown + " is not a ws:// or wss:// address";
    std::string path = relay.substr(relay.find('/', hostAt) == std::string::npos ? relay.size() : relay.find('/', hostAt));
    path = path.substr(0, path.find_first_of("?#"));
    if (path.size() < RELAY_PATH.size() || path.compare(path.size() - RELAY_PATH.size(), RELAY_PATH.size(), RELAY_PATH) != 0)
        return shown + " does not end in the relay's path /relay";
    return "";
}

}  // namespace

const char* roomLinkRefusalName(RoomLinkRefusal refusal) {
    // There is no default case, so a compiler that checks switches over enums can point out a
    // refusal added without its name; the return below serves values outside the enum.
    switch (refusal) {
        case RoomLinkRefusal::Accepted: return "accepted";
        case RoomLinkRefusal::NotALink: return "notALink";
        case RoomLinkRefusal::BadScheme: return "badScheme";
        case RoomLinkRefusal::NoHost: return "noHost";
        case RoomLinkRefusal::BadHost: return "badHost";
        case RoomLinkRefusal::BadPort: return "badPort";
        case RoomLinkRefusal::NoRoom: return "noRoom";
        case RoomLinkRefusal::BadRoomCode: return "badRoomCode";
        case RoomLinkRefusal::HostsLink: return "hostsLink";
        case RoomLinkRefusal::RoomInSite: return "roomInSite";
    }
    return "unknown";
}

std::string roomLinkRefusalText(RoomLinkRefusal refusal) {
    switch (refusal) {
        case RoomLinkRefusal::Accepted: return "";
        case RoomLinkRefusal::NotALink: return "it is not a link (http://... or https://...)";
        case RoomLinkRefusal::BadScheme: return "only http:// and https:// links lead to a game's page";
        case RoomLinkRefusal::NoHost: return "it names no host";
        case RoomLinkRefusal::BadHost: return "its host is not a name or an address";
        case RoomLinkRefusal::BadPort: return "its port is not a number from 1 to 65535";
        case RoomLinkRefusal::NoRoom: return "it has no room (#room=CODE at its end): ask the friend for his room's link";
        case RoomLinkRefusal::BadRoomCode:
            return "its room code is not valid (8 to 64 letters, digits, '_' or '-'): the link may be cut short";
        case RoomLinkRefusal::HostsLink:
            return "it is the link of the page that made the room (?host=); the friend's link ends in #room=CODE";
        case RoomLinkRefusal::RoomInSite:
            return "it is a room's link (#room=): join it with --join, or give the site's address alone";
    }
    return "it is not valid";
}

bool looksLikeLink(std::string_view text) {
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (const char c : text.substr(0, colon))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

RoomLinkRefusal readRoomLink(std::string_view text, RoomLink& out) {
    std::string_view query, fragment;
    if (const RoomLinkRefusal r = readAddress(text, out, query, fragment); r != RoomLinkRefusal::Accepted) return r;
    // Looked for before the room, so the link of the page that made the room gets its own
    // explanation instead of noRoom.
    if (formValue(query, "host", nullptr)) return RoomLinkRefusal::HostsLink;
    std::string code;
    if (!formValue(fragment, "room", &code)) return RoomLinkRefusal::NoRoom;
    // The code is checked as decoded, and stored only once it passes: after any refusal out.room
    // is still empty.
    if (!isRoomCode(code)) return RoomLinkRefusal::BadRoomCode;
    out.room = code;
    return RoomLinkRefusal::Accepted;
}

RoomLinkRefusal readSiteUrl(std::string_view text, RoomLink& out) {
    std::string_view query, fragment;
    if (const RoomLinkRefusal r = readAddress(text, out, query, fragment); r != RoomLinkRefusal::Accepted) return r;
    // Only a room in the fragment is refused; whatever else the query or fragment holds is
    // dropped, as RoomLink has no place for it.
    if (formValue(fragment, "room", nullptr)) return RoomLinkRefusal::RoomInSite;
    return RoomLinkRefusal::Accepted;
}

std::string pageAddress(const RoomLink& page) {
    return origin(page, false) + page.path;
}

std::string roomLinkOf(const RoomLink& page, const std::string& code) {
    return pageAddress(page) + "#room=" + code;
}

std::string pageConfigUrl(const RoomLink& page) {
    // Everything after the last '/' is replaced: "/game/index.html" gives "/game/config.json", but
    // "/game" gives "/config.json".
    return origin(page, false) + page.path.substr(0, page.path.rfind('/') + 1) + "config.json";
}

std::string ownRelayUrl(const RoomLink& page) {
    return origin(page, true) + std::string(RELAY_PATH);
}

std::string relayRoomUrl(const std::string& relayUrl, const std::string& room, bool host) {
    // The code is a room code (letters, digits, '_', '-'): nothing to escape.
    return relayUrl + (relayUrl.find('?') == std::string::npos ? "?" : "&") + "room=" + room +
           "&as=" + (host ? "host" : "guest");
}

std::string roomCodeOf(const uint8_t (&bytes)[8]) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string code;
    uint32_t bits = 0;
    int held = 0;
    for (const uint8_t byte : bytes) {
        // Bits already used are never cleared; the mask of 63 hides them and later shifts push
        // them out. A first byte of 255 gives index 63, '_', and leaves 2 bits for the next
        // character.
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            code += ALPHABET[(bits >> held) & 63];
        }
    }
    // The 64 bits make 10 characters of 6 and leave 4, which move up by 2 to fill an eleventh. The
    // length fits isRoomCode's 8 to 64.
    if (held > 0) code += ALPHABET[(bits << (6 - held)) & 63];
    return code;
}

SiteConfig readSiteConfig(std::string_view text, const RoomLink& page) {
    SiteConfig config;
    // Set before anything is read, so each early return below still hands back a relay to use.
    // Problems are only noted; none of them stops the caller.
    config.relay = ownRelayUrl(page);
    if (text.empty()) return config;
    JsonValue root;
    JsonLimits limits;
    limits.maxBytes = 64 * 1024;
    if (const JsonRefusal r = readJson(text, root, limits); r != JsonRefusal::Accepted) {
        config.problems.push_back(std::string("it is not JSON (") + jsonRefusalName(r) + "); the defaults are used");
        return config;
    }
    if (!root.isObject()) {
        config.problems.push_back("it holds no object of settings; the defaults are used");
        return config;
    }
    for (const auto& [key, value] : root.members)
        if (key != "relay" && key != "iceServers") config.problems.push_back(jsonQuoted(key) + " is no setting; left out");
    // An empty relay text counts as not set and is no problem; another kind of value is reported
    // without being quoted.
    if (const JsonValue* relay = root.member("relay"); relay != nullptr && !(relay->isString() && relay->text.empty())) {
        const std::string problem = relay->isString() ? relayProblem(relay->text) : "relay is not a ws:// or wss:// address";
        if (problem.empty()) config.relay = relay->text;
        else config.problems.push_back(problem + "; the page's own relay is used");
    }
    if (const JsonValue* servers = root.member("iceServers")) {
        if (!servers->isArray()) {
            config.problems.push_back("iceServers is not a list; none are used");
        } else {
            config.iceServers = readIceServers(*servers);
            // The entries left out are told by the difference in size: a list of 3 with 2 taken
            // reports 1.
            if (config.iceServers.size() < servers->items.size())
                config.problems.push_back(std::to_string(servers->items.size() - config.iceServers.size()) +
                                          " of its ICE servers are left out (not stun:, stuns:, turn: or turns: "
                                          "addresses with what they need)");
        }
    }
    return config;
}
