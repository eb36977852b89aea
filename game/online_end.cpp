/*
 * Turns the end of an online match into an exit status, an English console line and a text for the
 * screen: onlineEndWords from a SessionEnd, linkEndWords from the name of a failure that came
 * before the match.
 */
#include "game/online_end.h"

namespace {

std::string versionText(const Versions& v) {
    return "version " + v.game + " (protocol " + std::to_string(v.protocol) + ")";
}

}  // namespace

// The names are compared as plain strings, and one that matches none, the empty string included,
// gets the last text. A new reason therefore needs a branch here to have its own words on the
// screen; the console line carries it unaltered either way.
OnlineEndWords linkEndWords(const std::string& reason) {
    const char* text = reason == "relayUnreachable" ? "Server za povezivanje se ne javlja."
                       : reason == "relayClosed"    ? "Veza sa serverom je prekinuta."
                       : reason == "roomRefused"    ? "Ova veza vise ne vazi."
                       : reason == "roomIdle"       ? "Drugi igrac nije dosao na vreme."
                       : reason == "peerLeftEarly"  ? "Drugi igrac je otisao pre pocetka igre."
                                                    : "Racunari nisu mogli da se povezu.";  // iceFailed
    return {ONLINE_EXIT_FAILED, "the link ended before the match: " + reason, text};
}

OnlineEndWords onlineEndWords(const SessionEnd& end) {
    // Half a second is added before the integer division, which cuts off: 7'500'000 us gives 8,
    // 7'499'999 gives 7.
    const std::string seconds = std::to_string((end.silentUs + 500'000) / 1'000'000);
    switch (end.reason) {
        case EndReason::None: return {ONLINE_EXIT_LEFT, "The match is on.", ""};
        case EndReason::LocalLeft: return {ONLINE_EXIT_LEFT, "You left the match.", ""};
        case EndReason::PeerLeft: return {ONLINE_EXIT_LEFT, "The other player left the match.", PEER_LEFT_TEXT};
        case EndReason::PeerSilent:
            return {ONLINE_EXIT_FAILED, "Connection lost: nothing came from the other player for " + seconds + " s.",
                    "Veza je prekinuta: od drugog igraca nista vec " + seconds + " s."};
        case EndReason::NoAnswer:
            return {ONLINE_EXIT_FAILED, "No answer from the host for " + seconds + " s.",
                    "Domacin se ne javlja vec " + seconds + " s."};
        // The braces keep `tick` in a scope of its own; without them the later case labels would
        // jump past its initialization, which C++ rejects.
        case EndReason::Desync: {
            const std::string tick = std::to_string(end.tick);
            return {ONLINE_EXIT_DESYNC, "The two games went apart at tick " + tick + " (desync).",
                    "Igre su se razisle na potezu " + tick + "."};
        }
        case EndReason::VersionMismatch:
            return {ONLINE_EXIT_FAILED,
                    "Cannot play together: this side runs " + versionText(end.ours) + ", the other side " +
                        versionText(end.peers) + ".",
                    "Razlicite verzije: ovdje " + end.ours.game + ", kod drugog igraca " + end.peers.game + "."};
        case EndReason::NoProgress:
            return {ONLINE_EXIT_FAILED, "The match stopped: no tick was confirmed for " + seconds + " s.",
                    "Igra je stala: nijedan potez nije potvrdjen vec " + seconds + " s."};
        case EndReason::HostBusy:
            return {ONLINE_EXIT_FAILED, "The host is already playing a match with someone else.", HOST_BUSY_TEXT};
    }
    // Reached only by a reason without a case above. The switch has no default, so a compiler that
    // warns of unhandled enumerators can point at a new one.
    return {ONLINE_EXIT_FAILED, "The match ended.", ""};
}
