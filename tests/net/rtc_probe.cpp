// rtc_probe offer|answer: one RtcPeer on loopback, signalled over stdin and
// stdout, for the test against a browser (rtc_chromium_test.cjs). Lines, each
// field hex where it is text from outside:
//   out: desc TYPE HEX(sdp) | cand MID INDEX UFRAG HEX(line) | open | data HEX | closed REASON
//   in:  desc TYPE HEX(sdp) | cand MID INDEX UFRAG HEX(line) | send HEX | quit
// Every datagram that arrives is sent back as it came. Exits 0 once the
// channel is closed (after it opened), 1 on a refusal or a closing before.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "net/rtc_peer.h"

namespace {

// The loop variable is unsigned so that a byte from 0x80 up does not become a negative index. Byte
// 0xAF gives "af".
std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads two digits at a time, so "0aff" gives the bytes 0x0A and 0xFF. A last digit without a
// partner is left out, and empty text gives an empty string.
std::string unhex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// "-" stands for an empty field.
std::string field(const std::string& s) { return s.empty() ? "-" : s; }
// The mark is needed because fields are read with >>, which skips blanks: an empty field would let
// the next one slide into its place. Hex never contains "-", so the two cannot be confused.
std::string unfield(const std::string& s) { return s == "-" ? "" : s; }

// Input and output meet here: onInput() cuts stdin into lines for command(), and step() turns what
// the peer has produced into lines on stdout. Either may set `done`, which ends the loop in
// main(), and `status` becomes the exit code.
struct Probe {
    std::unique_ptr<RtcPeer> peer;
    bool sentDescription = false, wasOpen = false, done = false;
    int status = 0;
    std::string input;

    void say(const std::string& line) {
        // std::endl flushes, so a reader at the other end of a pipe gets each line at once.
        std::cout << line << std::endl;
    }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "desc") {
            std::string type, sdp;
            in >> type >> sdp;
            // Stays None when the refusal did not come from the SDP parser, so the line printed
            // below always has both names.
            SdpRefusal why = SdpRefusal::None;
            RtcRefusal r = peer->setRemoteDescription(type, unhex(sdp), &why);
            if (r != RtcRefusal::None) {
                say(std::string("refused ") + rtcRefusalName(r) + " " + sdpRefusalName(why));
                status = 1;
                done = true;
            }
        } else if (verb == "cand") {
            // This `line` hides the parameter and holds the candidate in hex. It comes last on the
            // wire but first in RtcCandidate.
            std::string mid, index, ufrag, line;
            in >> mid >> index >> ufrag >> line;
            RtcCandidate c{unhex(unfield(line)), unfield(mid), std::stoi(index), unfield(ufrag)};
            RtcRefusal r = peer->addRemoteCandidate(c);
            // Unlike a refused description this does not end the probe: a browser may well offer
            // TCP or mDNS candidates, which RtcPeer refuses.
            if (r != RtcRefusal::None) say(std::string("skipped ") + rtcRefusalName(r));
        } else if (verb == "send") {
            std::string data;
            in >> data;
            // "send -" sends an empty datagram.
            std::string bytes = unhex(unfield(data));
            peer->send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } else if (verb == "quit") {
            done = true;
        }
    }

    // Called after each turn of the loop, whatever the turn did. The flags keep the desc, open and
    // closed lines to one each, while candidates and datagrams are drained until none is left.
    void step() {
        RtcDescription d;
        if (!sentDescription && peer->localDescription(&d)) {
            say("desc " + d.type + " " + hex(d.sdp));
            sentDescription = true;
        }
        RtcCandidate c;
        while (peer->takeLocalCandidate(&c))
            say("cand " + field(c.sdpMid) + " " + std::to_string(c.sdpMLineIndex) + " " + field(c.usernameFragment) +
                " " + hex(c.candidate));
        if (!wasOpen && peer->state() == RtcState::Open) {
            wasOpen = true;
            say(std::string("open ") + (peer->path() == RtcPath::Relayed ? "relayed" : "direct"));
        }
        uint8_t buffer[RtcPeer::MAX_DATAGRAM];
        size_t size = 0;
        while (peer->receive(buffer, sizeof buffer, &size)) {
            // An empty datagram is written as "data -" and is echoed as well.
            say("data " + field(hex(std::string(reinterpret_cast<char*>(buffer), size))));
            peer->send(buffer, size);
        }
        // The test of `done` keeps a status already set by a refused description, and prints no
        // closed line after one.
        if (peer->state() == RtcState::Closed && !done) {
            say(std::string("closed ") + rtcCloseReasonName(peer->closeReason()));
            status = wasOpen ? 0 : 1;
            done = true;
        }
    }

    static gboolean onInput(GIOChannel*, GIOCondition, gpointer self) {
        auto* p = static_cast<Probe*>(self);
        char chunk[4096];
        // Reads the descriptor directly, so no bytes stay behind in the GIOChannel's buffer, where
        // the watch would not report them. Zero is end of input; that and an error both end the
        // probe.
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n <= 0) {
            p->done = true;
            return G_SOURCE_REMOVE;
        }
        p->input.append(chunk, static_cast<size_t>(n));
        // A chunk need not end with a line. After "qu" and then "it\nse", "quit" is run and "se"
        // waits for more. A line is taken out of the buffer before it is run.
        for (size_t end; (end = p->input.find('\n')) != std::string::npos;) {
            std::string line = p->input.substr(0, end);
            p->input.erase(0, end + 1);
            p->command(line);
        }
        return G_SOURCE_CONTINUE;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::string(argv[1]) != "offer" && std::string(argv[1]) != "answer")) {
        std::fprintf(stderr, "usage: rtc_probe offer|answer\n");
        return 2;
    }
    GMainContext* context = g_main_context_new();
    RtcPeerConfig config;
    config.role = std::string(argv[1]) == "offer" ? RtcRole::Offerer : RtcRole::Answerer;
    config.context = context;
    config.localAddresses = {"127.0.0.1"};
    std::string error;
    Probe probe;
    probe.peer = RtcPeer::create(config, &error);
    if (!probe.peer) {
        std::fprintf(stderr, "rtc_probe: %s\n", error.c_str());
        return 1;
    }
    GIOChannel* in = g_io_channel_unix_new(0);
    // Hang-up and error are watched too, so that a closed stdin wakes the blocking loop below.
    GSource* watch = g_io_create_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(watch, G_SOURCE_FUNC(Probe::onInput), &probe, nullptr);
    g_source_attach(watch, context);
    while (!probe.done) {
        // Blocks until a source on this context is dispatched, either the watch on stdin or one of
        // the peer's; step() then picks up the results.
        g_main_context_iteration(context, TRUE);
        probe.step();
    }
    // The peer goes while its context is still held. Destroying the watch takes it off the
    // context, and the unref drops the reference from its creation.
    probe.peer.reset();
    g_source_destroy(watch);
    g_source_unref(watch);
    g_io_channel_unref(in);
    g_main_context_unref(context);
    return probe.status;
}
