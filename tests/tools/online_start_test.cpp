// What the screen and stdout say before an online match: where the host
// waits, how the other player reaches him (what he types after --join), and
// whose tank is the local player's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/online_options.h"

namespace {

OnlineOptions host(uint16_t port) {
    OnlineOptions o;
    o.role = Role::Host;
    o.port = port;
    return o;
}

TEST(OnlineStart, TheHostSaysWhereToJoinHim) {
    struct Case {
        uint16_t port;
        std::vector<std::string> addresses;
        std::string line, screen;
    } cases[] = {
        {41975, {}, "waiting for an opponent on UDP port 41975 (you play green); this machine has no network "
                    "address but its own (127.0.0.1)",
         "Cekam protivnika na UDP portu 41975...\nTi si zeleni tenk."},
        {41975, {"192.168.1.20"},
         "waiting for an opponent on UDP port 41975 (you play green); the other player joins with --join 192.168.1.20",
         "Cekam protivnika na UDP portu 41975...\nAdresa ovog racunara: 192.168.1.20\nTi si zeleni tenk."},
        // Another port goes with every address; the screen keeps to three.
        {5000, {"192.168.1.20", "10.0.0.5", "172.17.0.1", "100.64.0.9"},
         "waiting for an opponent on UDP port 5000 (you play green); the other player joins with --join "
         "192.168.1.20:5000 (or 10.0.0.5:5000, 172.17.0.1:5000, 100.64.0.9:5000)",
         "Cekam protivnika na UDP portu 5000...\nAdrese ovog racunara: 192.168.1.20, 10.0.0.5, 172.17.0.1, ...\n"
         "Ti si zeleni tenk."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(onlineStartLine(host(41975), c.port, c.addresses), c.line);
        const OnlineTexts texts = onlineStartTexts(host(41975), c.port, c.addresses);
        EXPECT_EQ(texts.waiting, c.screen);
        EXPECT_EQ(texts.connecting, "Protivnik se javio, spajamo se...\nTi si zeleni tenk.");
    }
}

TEST(OnlineStart, TheJoinerSaysWhereHeConnects) {
    OnlineOptions join;
    join.role = Role::Join;
    join.address = "example.net";
    join.port = 41975;
    EXPECT_EQ(onlineStartLine(join, 0), "connecting to example.net:41975 (you play blue)");
    const OnlineTexts texts = onlineStartTexts(join, 0);
    EXPECT_EQ(texts.waiting, "Spajam se na example.net:41975...\nTi si plavi tenk.");
    EXPECT_EQ(texts.connecting, texts.waiting);
}

}  // namespace
