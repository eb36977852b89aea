// The game's words and exit status for each way an online match ends.
#include <gtest/gtest.h>

#include "game/online_end.h"

namespace {

// Both versions are filled in for every reason, though only the mismatch words show them. They
// differ in protocol and in text, so swapping the two sides would change the expected line. The
// silence and the tick stay 0 for ends whose words do not use them.
SessionEnd endOf(EndReason reason, int64_t silentUs = 0, Tick tick = 0) {
    SessionEnd end;
    end.reason = reason;
    end.silentUs = silentUs;
    end.tick = tick;
    end.ours = Versions{1, "1.0.0"};
    end.peers = Versions{2, "1.1.0"};
    return end;
}

TEST(OnlineEnd, EachEndHasItsStatusLineAndScreen) {
    // `line` is the English text and `screen` the one for the game's screen, empty when the local
    // player left or no end has come. Status 0 covers leaving by either side, 1 a lost, unanswered
    // or refused match, and 3 a desync.
    struct Case {
        SessionEnd end;
        int status;
        const char* line;
        const char* screen;
    } cases[] = {
        {endOf(EndReason::LocalLeft), 0, "You left the match.", ""},
        {endOf(EndReason::PeerLeft), 0, "The other player left the match.", "Drugi igrac je izasao iz igre."},
        {endOf(EndReason::PeerSilent, 5'000'000), 1, "Connection lost: nothing came from the other player for 5 s.",
         "Veza je prekinuta: od drugog igraca nista vec 5 s."},
        {endOf(EndReason::NoAnswer, 5'000'000), 1, "No answer from the host for 5 s.", "Domacin se ne javlja vec 5 s."},
        {endOf(EndReason::Desync, 0, 100), 3, "The two games went apart at tick 100 (desync).",
         "Igre su se razisle na potezu 100."},
        {endOf(EndReason::VersionMismatch), 1,
         "Cannot play together: this side runs version 1.0.0 (protocol 1), the other side version 1.1.0 (protocol 2).",
         "Razlicite verzije: ovdje 1.0.0, kod drugog igraca 1.1.0."},
        {endOf(EndReason::HostBusy), 1, "The host is already playing a match with someone else.",
         "Domacin vec igra s drugim igracem."},
        {endOf(EndReason::None), 0, "The match is on.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(endReasonName(c.end.reason));
        const OnlineEndWords words = onlineEndWords(c.end);
        EXPECT_EQ(words.exitStatus, c.status);
        EXPECT_EQ(words.line, c.line);
        EXPECT_EQ(words.screenText, c.screen);
    }
}

// A silence is told in whole seconds, to the nearest, the same on stdout
// and on the screen.
TEST(OnlineEnd, SilencesAreRoundedToTheNearestSecondOnBoth) {
    // These sit on the rounding edges: 4,500,000 us goes up to 5 s, 5,499,999 stays at 5 s, and
    // 5,500,000 goes up to 6 s.
    const std::pair<int64_t, const char*> cases[] = {
        {4'500'000, "5 s"}, {5'499'999, "5 s"}, {5'500'000, "6 s"}, {12'000'000, "12 s"}};
    for (const auto& [us, said] : cases) {
        for (EndReason reason : {EndReason::PeerSilent, EndReason::NoAnswer}) {
            const OnlineEndWords words = onlineEndWords(endOf(reason, us));
            // The word before the number and the full stop after it pin the whole figure; a bare
            // "2 s" would also be found in "12 s".
            EXPECT_NE(words.line.find(std::string("for ") + said + "."), std::string::npos) << words.line;
            EXPECT_NE(words.screenText.find(std::string("vec ") + said + "."), std::string::npos) << words.screenText;
        }
    }
}

}  // namespace
