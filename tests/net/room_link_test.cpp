// A page's room link and its site as the desktop reads them: the page's own
// rules (web/room_code.js, web/page.js, web/site_config.js) for the link, the
// room code, the relay's address and config.json.
#include <gtest/gtest.h>

#include <string>

#include "net/room_link.h"

namespace {

// Checks how a room link is taken apart into scheme, host, port, path and room, and how the page,
// config and relay addresses are put together again from those parts. A site address goes through
// a sibling reader that wants no room, and its result serves as the base for making links and for
// reading the site's config. Refusals are compared by name, so that a failed case prints words.
struct LinkCase {
    std::string text;
    RoomLinkRefusal expected;
};

// The scheme is matched in either case, and the room is found among fragment parts split at '&',
// where the whole key must match: "rooms" is not "room". Eight characters make a room code, while
// 7 and 65 do not. Port 0, 65536, an empty port and one with a letter in it are each refused.
TEST(RoomLink, RefusesWhatIsNoRoomsLinkByName) {
    const LinkCase cases[] = {
        {"http://127.0.0.1:8000/#room=abcdEFGH", RoomLinkRefusal::Accepted},
        {"HTTPS://play.example.net/games/korvastrum/index.html#room=a_b-c123456", RoomLinkRefusal::Accepted},
        {"http://[::1]:8000/#room=abcdEFGH", RoomLinkRefusal::Accepted},
        {"http://host/#seed=1&room=abcdEFGH", RoomLinkRefusal::Accepted},
        {"192.168.1.20:41975", RoomLinkRefusal::NotALink},
        {"ftp://host/#room=abcdEFGH", RoomLinkRefusal::BadScheme},
        {"ws://host/relay#room=abcdEFGH", RoomLinkRefusal::BadScheme},
        {"http:///#room=abcdEFGH", RoomLinkRefusal::NoHost},
        {"http://:8000/#room=abcdEFGH", RoomLinkRefusal::NoHost},
        {"http://user:pw@host/#room=abcdEFGH", RoomLinkRefusal::BadHost},
        {"http://ho st/#room=abcdEFGH", RoomLinkRefusal::BadHost},
        {"http://host:0/#room=abcdEFGH", RoomLinkRefusal::BadPort},
        {"http://host:65536/#room=abcdEFGH", RoomLinkRefusal::BadPort},
        {"http://host:80a/#room=abcdEFGH", RoomLinkRefusal::BadPort},
        {"http://host:/#room=abcdEFGH", RoomLinkRefusal::BadPort},
        {"http://host/", RoomLinkRefusal::NoRoom},
        {"http://host/#rooms=abcdEFGH", RoomLinkRefusal::NoRoom},
        {"http://host/#room=abcdEFG", RoomLinkRefusal::BadRoomCode},              // 7 characters
        {"http://host/#room=" + std::string(65, 'a'), RoomLinkRefusal::BadRoomCode},  // 65
        {"http://host/#room=abcd%20EFGH", RoomLinkRefusal::BadRoomCode},
        {"http://host/#room=", RoomLinkRefusal::BadRoomCode},
        {"http://host/?host=abcdEFGH", RoomLinkRefusal::HostsLink},
    };
    for (const LinkCase& c : cases) {
        RoomLink link;
        EXPECT_EQ(roomLinkRefusalName(readRoomLink(c.text, link)), std::string(roomLinkRefusalName(c.expected)))
            << c.text;
    }
    RoomLink site;
    // The same address would pass as a room link; as a site it may not name a room.
    EXPECT_EQ(readSiteUrl("http://host:8000/#room=abcdEFGH", site), RoomLinkRefusal::RoomInSite);
    EXPECT_EQ(readSiteUrl("http://host:8000", site), RoomLinkRefusal::Accepted);
    // An address without a path gets "/", the same as if it had been written with the slash.
    EXPECT_EQ(site.path, "/");
}

// The config sits beside the page, so the last path segment is replaced: /games/index.html gives
// /games/config.json. The relay sits at the root of the host instead, whatever the page's path.
// The scheme goes from https to wss or from http to ws, the port is kept, and the page's query is
// dropped.
TEST(RoomLink, FindsThePageItsConfigAndItsRelayAsThePageDoes) {
    RoomLink link;
    ASSERT_EQ(readRoomLink("https://play.example.net:8443/games/index.html?x=1#room=abcd_EFGH-1", link),
              RoomLinkRefusal::Accepted);
    EXPECT_EQ(link.room, "abcd_EFGH-1");
    EXPECT_EQ(pageAddress(link), "https://play.example.net:8443/games/index.html");
    EXPECT_EQ(pageConfigUrl(link), "https://play.example.net:8443/games/config.json");
    EXPECT_EQ(ownRelayUrl(link), "wss://play.example.net:8443/relay");
    EXPECT_EQ(relayRoomUrl(ownRelayUrl(link), link.room, false),
              "wss://play.example.net:8443/relay?room=abcd_EFGH-1&as=guest");

    RoomLink site;
    ASSERT_EQ(readSiteUrl("http://10.77.0.10:8000/", site), RoomLinkRefusal::Accepted);
    // The way back, from a site and a code to the link a guest would open.
    EXPECT_EQ(roomLinkOf(site, "Z2eiwcJxtBs"), "http://10.77.0.10:8000/#room=Z2eiwcJxtBs");
    EXPECT_EQ(ownRelayUrl(site), "ws://10.77.0.10:8000/relay");
    // The last argument picks the role in the query: true gives as=host, and false gave as=guest
    // above.
    EXPECT_EQ(relayRoomUrl(ownRelayUrl(site), "Z2eiwcJxtBs", true), "ws://10.77.0.10:8000/relay?room=Z2eiwcJxtBs&as=host");
}

TEST(RoomLink, MakesTheRoomCodeAsThePageDoes) {
    // btoa of the 8 bytes, '+' as '-', '/' as '_', no padding.
    const uint8_t zeros[8] = {};
    EXPECT_EQ(roomCodeOf(zeros), "AAAAAAAAAAA");
    const uint8_t ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // 64 bits make ten characters of six bits and one of the last four, filled up with two zero
    // bits. Ten times 63 is '_', and 111100 is 60, which is '8'.
    EXPECT_EQ(roomCodeOf(ones), "__________8");
    const uint8_t text[8] = {'k', 'o', 'r', 'v', 'a', 's', 't', 'r'};  // base64 "a29ydmFzdHI="
    EXPECT_EQ(roomCodeOf(text), "a29ydmFzdHI");
    RoomLink link;
    // A code made here must also pass the link reader's own rule for length and characters.
    EXPECT_EQ(readRoomLink("http://h/#room=" + roomCodeOf(ones), link), RoomLinkRefusal::Accepted);
}

TEST(RoomLink, TakesTheSitesConfigAsThePageTakesIt) {
    RoomLink page;
    ASSERT_EQ(readSiteUrl("http://10.77.0.10:8000/", page), RoomLinkRefusal::Accepted);

    SiteConfig none = readSiteConfig("", page);
    EXPECT_EQ(none.relay, "ws://10.77.0.10:8000/relay");
    EXPECT_TRUE(none.iceServers.empty());
    EXPECT_TRUE(none.problems.empty());

    SiteConfig named = readSiteConfig(R"({"relay":"wss://relay.example.net/play/relay",
        "iceServers":[{"urls":"stun:stun.example.net:3478"},{"urls":"turn:t.example.net"}]})", page);
    EXPECT_EQ(named.relay, "wss://relay.example.net/play/relay");
    ASSERT_EQ(named.iceServers.size(), 1u);  // the TURN server without credentials left out
    // The server that was left out is reported as one problem and does not disturb the relay named
    // beside it.
    EXPECT_EQ(named.problems.size(), 1u);

    // Texts after which the page's own relay must stay in use. The right scheme is not enough: the
    // ws address with the bare path "/" is turned down too, while the one accepted above ends in
    // /relay.
    const char* ownRelayKept[] = {
        R"({"relay":""})",
        R"({"relay":"http://relay.example.net/relay"})",
        R"({"relay":"ws://relay.example.net/"})",
        R"({"relay":5})",
        "not json",
        "[]",
    };
    for (const char* text : ownRelayKept) {
        const SiteConfig config = readSiteConfig(text, page);
        EXPECT_EQ(config.relay, "ws://10.77.0.10:8000/relay") << text;
        // The first text counts as naming no relay and raises no problem; each of the other five
        // gives exactly one.
        EXPECT_EQ(config.problems.size(), std::string(text) == R"({"relay":""})" ? 0u : 1u) << text;
    }
    // An object where the list of servers belongs, and below it a misspelt key, are each reported
    // once instead of being passed over in silence.
    EXPECT_EQ(readSiteConfig(R"({"iceServers":{}})", page).problems.size(), 1u);
    EXPECT_EQ(readSiteConfig(R"({"relays":""})", page).problems.size(), 1u);
}

}  // namespace
