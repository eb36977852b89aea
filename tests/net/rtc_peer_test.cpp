// Two of the desktop's WebRTC peers in one process, on loopback, their
// descriptions and candidates handed across directly: the data channel opens
// with both DTLS roles, carries datagrams both ways, refuses a certificate
// that is not the SDP's fingerprint, and closes when either side goes.
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "net/rtc_peer.h"

namespace {

// Microseconds, the unit of g_get_monotonic_time(), so 20 seconds. It bounds a wait and is not a
// sleep: the loops that use it leave as soon as their condition holds.
constexpr int64_t WAIT_US = 20'000'000;  // a slow 2-core machine

// Stands in for the signalling service between two peers. Both hang on one GMainContext, so their
// sources there are dispatched only while runUntil() or the destructor iterates it. negotiate()
// moves the descriptions and runUntil() the candidates, so a test sets `edit` before the first and
// `relayedOnly` before the second.
struct Pair {
    // A context of its own and not the default one, so sources left by another test are not
    // dispatched here. The Pair owns this reference and drops it last.
    GMainContext* context = g_main_context_new();
    std::vector<RtcIceServer> iceServers;
    std::unique_ptr<RtcPeer> offerer, answerer;
    // Rewrites an SDP on its way across (the default passes it as it is).
    std::function<std::string(const std::string&)> edit = [](const std::string& s) { return s; };
    // Only relayed candidates cross, as between two symmetric NATs.
    bool relayedOnly = false;

    // The servers are stored before the body runs, because make() reads them for both peers.
    explicit Pair(std::vector<RtcIceServer> servers = {}) : iceServers(std::move(servers)) {
        offerer = make(RtcRole::Offerer);
        answerer = make(RtcRole::Answerer);
    }
    // The peers are reset by hand because members are destroyed only after this body, which would
    // be after the context's last reference here is gone.
    ~Pair() {
        offerer.reset();
        answerer.reset();
        // A peer that used TURN gives its allocations back as the loop runs.
        if (!iceServers.empty()) {
            // A fixed 0.3 seconds and not a condition, since both peers are already gone and there
            // is no state left to ask for.
            int64_t end = g_get_monotonic_time() + 300'000;
            while (g_get_monotonic_time() < end)
                if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
        }
        g_main_context_unref(context);
    }

    // Both peers get the same settings apart from the role. A failure is recorded with EXPECT and
    // the error text, because gtest's ASSERT macros need a function that returns void.
    std::unique_ptr<RtcPeer> make(RtcRole role) {
        RtcPeerConfig config;
        config.role = role;
        config.context = context;
        config.iceServers = iceServers;
        config.localAddresses = {"127.0.0.1"};
        std::string error;
        auto peer = RtcPeer::create(config, &error);
        EXPECT_TRUE(peer) << error;
        return peer;
    }

    // Hands the offer over and its answer back.
    void negotiate() {
        // The order is fixed: the answerer has no description of its own until it has read the
        // offer, which the EXPECT_FALSE below checks. An ASSERT that fails here returns from
        // negotiate() and not from the test that called it.
        RtcDescription offer, answer;
        ASSERT_TRUE(offerer->localDescription(&offer));
        EXPECT_EQ(offer.type, "offer");
        EXPECT_FALSE(answerer->localDescription(&answer));
        // `edit` sees the offer here and the answer below, so an edit meant for only one of them
        // has to tell them apart by their text.
        ASSERT_EQ(answerer->setRemoteDescription(offer.type, edit(offer.sdp)), RtcRefusal::None);
        ASSERT_TRUE(answerer->localDescription(&answer));
        EXPECT_EQ(answer.type, "answer");
        ASSERT_EQ(offerer->setRemoteDescription(answer.type, edit(answer.sdp)), RtcRefusal::None);
    }

    // Iterates the loop, carrying candidates across, until `done` or WAIT_US.
    bool runUntil(const std::function<bool()>& done) {
        int64_t deadline = g_get_monotonic_time() + WAIT_US;
        // The condition is tested before the deadline, so one that already holds succeeds without
        // a turn of the loop.
        while (!done()) {
            if (g_get_monotonic_time() > deadline) return false;
            // Candidates turn up while the loop runs, not all at once, so both directions are
            // drained again on every turn.
            carry(*offerer, *answerer, relayedOnly);
            carry(*answerer, *offerer, relayedOnly);
            // The iteration does not block, so the condition, the candidates and the deadline are
            // looked at even when no event comes. The 1 ms sleep, taken only when nothing was
            // dispatched, keeps the wait from spinning.
            if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
        }
        return true;
    }

    static void carry(RtcPeer& from, RtcPeer& to, bool relayedOnly) {
        RtcCandidate c;
        while (from.takeLocalCandidate(&c)) {
            // The candidate has already been taken from its peer, so skipping it drops it for
            // good. A line with " typ host" or " typ srflx" never reaches the other side.
            if (relayedOnly && c.candidate.find(" typ relay") == std::string::npos) continue;
            // There is no need to wait for the remote description before this call, as a peer
            // queues candidates that come early.
            EXPECT_EQ(to.addRemoteCandidate(c), RtcRefusal::None) << c.candidate;
        }
    }

    bool bothOpen() { return offerer->state() == RtcState::Open && answerer->state() == RtcState::Open; }
};

// Byte i is seed + 7i modulo 256: seed 1 gives 1, 8, 15, and with seed 4 byte 36 wraps to 0. As 7
// is odd, the values repeat only after 256 bytes, so shifted or swapped bytes show up in a
// comparison. Size 0 gives an empty vector.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Sends `sizes` from one peer and waits for them all at the other (in any
// order: the channel is unordered).
void exchange(Pair& pair, RtcPeer& from, RtcPeer& to, const std::vector<size_t>& sizes) {
    // Multisets ignore the order of arrival but still count copies, so a datagram delivered twice
    // does not compare equal to one sent once.
    std::multiset<std::vector<uint8_t>> expected, got;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The index is the seed, so two datagrams of the same nonzero size still differ in
        // content.
        auto d = pattern(sizes[i], static_cast<uint8_t>(i));
        from.send(d.data(), d.size());
        expected.insert(d);
    }
    ASSERT_TRUE(pair.runUntil([&] {
        uint8_t buffer[RtcPeer::MAX_DATAGRAM];
        size_t size = 0;
        while (to.receive(buffer, sizeof buffer, &size)) got.insert(std::vector<uint8_t>(buffer, buffer + size));
        // With >= and not ==, a surplus datagram ends the wait and then fails the comparison
        // below. A lost one lets the wait run to its deadline.
        return got.size() >= expected.size();
    }));
    EXPECT_EQ(got, expected);
}

TEST(RtcPeer, OpensAndCarriesDatagramsBothWaysWithBothDtlsRoles) {
    // Each role gets a fresh Pair, since a peer takes a remote description only once.
    for (bool offererIsDtlsClient : {false, true}) {
        SCOPED_TRACE(offererIsDtlsClient ? "offerer is the DTLS client" : "answerer is the DTLS client");
        Pair pair;
        // An offer that says active has the answer say passive: the offerer
        // is then the DTLS client.
        pair.edit = [offererIsDtlsClient](const std::string& sdp) {
            std::string s = sdp;
            size_t at = s.find("a=setup:actpass");
            // 15 is the length of "a=setup:actpass". The answer never contains that text, so only
            // the offer is changed. Left alone, the offer is answered with "a=setup:active", which
            // makes the answerer the DTLS client.
            if (at != std::string::npos && offererIsDtlsClient) s.replace(at, 15, "a=setup:active");
            return s;
        };
        pair.negotiate();
        ASSERT_TRUE(pair.runUntil([&] { return pair.bothOpen(); }))
            << rtcStateName(pair.offerer->state()) << " " << rtcCloseReasonName(pair.offerer->closeReason())
            << " / " << rtcStateName(pair.answerer->state()) << " "
            << rtcCloseReasonName(pair.answerer->closeReason());
        EXPECT_EQ(pair.offerer->path(), RtcPath::Direct);
        // Size 0 is a case of its own because SCTP has no empty user message: receive() must still
        // report a datagram, with size 0. The last entry is the largest that send() takes.
        std::vector<size_t> sizes = {0, 1, 17, 512, RtcPeer::MAX_DATAGRAM};
        exchange(pair, *pair.offerer, *pair.answerer, sizes);
        exchange(pair, *pair.answerer, *pair.offerer, sizes);
        // A datagram beyond the largest is dropped here, not sent in pieces.
        uint64_t dropped = pair.offerer->datagramsDropped();
        std::vector<uint8_t> big(RtcPeer::MAX_DATAGRAM + 1);
        pair.offerer->send(big.data(), big.size());
        // The counter is read with no turn of the loop in between, so the drop has to be counted
        // inside send() itself.
        EXPECT_EQ(pair.offerer->datagramsDropped(), dropped + 1);
    }
}

TEST(RtcPeer, ClosingOneSideClosesTheOthersChannel) {
    Pair pair;
    pair.negotiate();
    ASSERT_TRUE(pair.runUntil([&] { return pair.bothOpen(); }));
    pair.answerer->close();
    // The two sides give different reasons. The one that called close() reports LocalClose at
    // once, before the loop runs again; the other learns of it only through the loop and reports
    // ChannelClosed.
    EXPECT_EQ(pair.answerer->closeReason(), RtcCloseReason::LocalClose);
    ASSERT_TRUE(pair.runUntil([&] { return pair.offerer->state() == RtcState::Closed; }));
    EXPECT_EQ(pair.offerer->closeReason(), RtcCloseReason::ChannelClosed);
}

TEST(RtcPeer, RefusesACertificateThatIsNotTheFingerprint) {
    for (bool editOffer : {true, false}) {
        SCOPED_TRACE(editOffer ? "the offer lies" : "the answer lies");
        Pair pair;
        // One description names another certificate: its reader must refuse
        // the certificate the other side then shows.
        pair.edit = [editOffer](const std::string& sdp) {
            // Only an offer says actpass, as the answer has already chosen its role, so this tells
            // which description is passing through.
            bool isOffer = sdp.find("a=setup:actpass") != std::string::npos;
            if (isOffer != editOffer) return sdp;
            std::string s = sdp;
            // 22 is the length of the searched text with its trailing space, so `at` lands on the
            // first hex digit of the fingerprint.
            size_t at = s.find("a=fingerprint:sha-256 ") + 22;
            // One digit is swapped for another valid one ('D' becomes '0', '0' becomes '1'). The
            // SDP therefore still parses and negotiate() succeeds, and the mismatch can only come
            // out when the certificate is shown.
            s[at] = s[at] == '0' ? '1' : '0';
            return s;
        };
        pair.negotiate();
        // The reader of the altered description is the one that refuses: the answerer reads the
        // offer, the offerer the answer.
        RtcPeer& refuser = editOffer ? *pair.answerer : *pair.offerer;
        RtcPeer& other = editOffer ? *pair.offerer : *pair.answerer;
        ASSERT_TRUE(pair.runUntil([&] { return refuser.state() == RtcState::Closed; }));
        EXPECT_EQ(refuser.closeReason(), RtcCloseReason::FingerprintMismatch);
        // The other side may not have noticed the closing yet, so the test asks only that it did
        // not open.
        EXPECT_NE(other.state(), RtcState::Open);
    }
}

TEST(RtcPeer, RefusesDescriptionsAndCandidatesByName) {
    Pair pair;
    RtcDescription offer;
    ASSERT_TRUE(pair.offerer->localDescription(&offer));
    SdpRefusal why = SdpRefusal::None;
    // Well-formed SDP under the wrong type: an answerer takes only an offer. This refusal and the
    // next must not use up its one remote description, or the valid offer further down would be
    // refused.
    EXPECT_EQ(pair.answerer->setRemoteDescription("answer", offer.sdp), RtcRefusal::WrongType);
    EXPECT_EQ(pair.answerer->setRemoteDescription("offer", "v=0\r\n", &why), RtcRefusal::BadSdp);
    EXPECT_EQ(why, SdpRefusal::NoMedia);
    // Candidates before the description are queued; a broken one is refused.
    EXPECT_EQ(pair.answerer->addRemoteCandidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", 0, ""}),
              RtcRefusal::None);
    // The syntax is checked even while candidates are only being queued, and `why` carries the
    // parser's own reason beside the peer's.
    EXPECT_EQ(pair.answerer->addRemoteCandidate({"candidate:1 1 udp", "0", 0, ""}, &why), RtcRefusal::BadCandidate);
    EXPECT_EQ(why, SdpRefusal::BadCandidate);
    ASSERT_EQ(pair.answerer->setRemoteDescription("offer", offer.sdp), RtcRefusal::None);
    // The very same offer is refused the second time, so what counts is that a description is set,
    // not whether it differs.
    EXPECT_EQ(pair.answerer->setRemoteDescription("offer", offer.sdp), RtcRefusal::DescriptionTwice);
    RtcDescription answer;
    ASSERT_TRUE(pair.answerer->localDescription(&answer));
    // A browser's: TCP, mDNS names, another m-line or another ufrag.
    struct Case {
        RtcCandidate candidate;
        RtcRefusal refusal;
    } cases[] = {
        {{"candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active", "0", 0, ""}, RtcRefusal::TcpCandidate},
        {{"candidate:3 1 udp 2122260223 1f2e3d4c-aaaa-bbbb.local 50000 typ host", "0", 0, ""},
         RtcRefusal::MdnsCandidate},
        {{"candidate:4 1 udp 2122260223 127.0.0.1 50000 typ host", "1", 1, ""}, RtcRefusal::WrongMid},
        {{"candidate:5 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 0, "zzzz"}, RtcRefusal::WrongUfrag},
        {{"", "0", 0, ""}, RtcRefusal::None},  // end of candidates
    };
    // All cases go to one peer in turn. The last is accepted after four refusals, so a refused
    // candidate does not close the peer.
    for (const Case& c : cases) EXPECT_EQ(pair.answerer->addRemoteCandidate(c.candidate), c.refusal) << c.candidate.candidate;
    // The offer's own actpass in an answer leaves no DTLS role.
    std::string actpassAnswer = answer.sdp;
    // 14 is the length of "a=setup:active"; the replacement is one character longer, which
    // std::string::replace allows.
    actpassAnswer.replace(actpassAnswer.find("a=setup:active"), 14, "a=setup:actpass");
    EXPECT_EQ(pair.offerer->setRemoteDescription("answer", actpassAnswer), RtcRefusal::SetupConflict);
    pair.offerer->close();
    // This is the unaltered answer, so the refusal comes from the closed state and not from the
    // text.
    EXPECT_EQ(pair.offerer->setRemoteDescription("answer", answer.sdp), RtcRefusal::Closed);
}

// coturn on 127.0.0.1 at a free port, with one user, for as long as it lives.
class TurnServer {
public:
    // There are three outcomes: no program found (installed() is false), found but not up (ready()
    // is false), or running. An early return leaves the later fields at their defaults, which the
    // destructor reads as nothing to undo.
    TurnServer() {
        gchar* path = g_find_program_in_path("turnserver");
        if (!path) return;
        program_ = path;
        g_free(path);
        port_ = freeUdpPort();
        gchar* dir = g_dir_make_tmp("rtc-turn-XXXXXX", nullptr);
        if (!dir) return;
        dir_ = dir;
        g_free(dir);
        std::string log = dir_ + "/turn.log";
        std::string port = std::to_string(port_);
        // Relay ports follow directly on the listening port: 20000 would listen there and relay on
        // 20001 to 20040.
        std::string minPort = std::to_string(port_ + 1), maxPort = std::to_string(port_ + 40);
        // Peers on loopback have to be allowed expressly because both RtcPeers live on 127.0.0.1.
        // The user and password must stay the same as in iceServers(), and the server runs without
        // TCP because the URL there asks for UDP.
        std::vector<std::string> args = {program_, "-n", "--listening-ip", "127.0.0.1", "--relay-ip", "127.0.0.1",
                                         "-p", port, "--min-port", minPort, "--max-port", maxPort,
                                         "--allow-loopback-peers", "--lt-cred-mech", "--user", "user:secret",
                                         "--realm", "korvastrum", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli",
                                         "--no-tcp-relay", "--simple-log", "--log-file", log,
                                         "--pidfile", dir_ + "/turn.pid"};
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            // The pointers lead into the strings of `args`, which must not change before execv;
            // the array has to end in a null pointer.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            execv(program_.c_str(), argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stdio buffers the
            // child copied from the test process.
            _exit(127);
        }
        // Ready once it says its servers are up.
        int64_t end = g_get_monotonic_time() + WAIT_US;
        // The log is read again from its start every 10 ms, and one that does not exist yet reads
        // as empty. If the server dies early the text never comes, and the loop gives up after
        // WAIT_US with ready_ still false.
        while (g_get_monotonic_time() < end && !ready_) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            ready_ = text.str().find("Total General servers") != std::string::npos;
            if (!ready_) g_usleep(10'000);
        }
    }
    ~TurnServer() {
        // The test matters because kill() with -1, the value for no child, would signal every
        // process the user may signal. Waiting for the exit reaps the child before its files are
        // removed.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            // rmdir removes only an empty directory, so the log and the pid file go first.
            for (const char* f : {"/turn.log", "/turn.pid"}) std::remove((dir_ + f).c_str());
            rmdir(dir_.c_str());
        }
    }
    bool installed() const { return !program_.empty(); }
    bool ready() const { return ready_; }
    std::vector<RtcIceServer> iceServers() const {
        std::string at = "127.0.0.1:" + std::to_string(port_);
        return {RtcIceServer{{"stun:" + at, "turn:" + at + "?transport=udp"}, "user", "secret"}};
    }

private:
    // A UDP port free now, and the 40 above it likely so, on loopback.
    static uint16_t freeUdpPort() {
        for (int tries = 0; tries < 50; ++tries) {
            // The upper bound is exclusive, so the highest port is 39999 and its last relay port
            // 40039, still within 16 bits.
            uint16_t port = static_cast<uint16_t>(g_random_int_range(20000, 40000));
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (free) return port;
        }
        return 34780;
    }

    std::string program_, dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(RtcPeer, OpensThroughATurnServerWhenOnlyRelayedCandidatesCross) {
    // Declared before the Pair and so destroyed after it: the server is still running while the
    // Pair's destructor gives the allocations back.
    TurnServer turn;
    // A missing program skips the test, whereas one that is installed but does not come up fails
    // it.
    if (!turn.installed()) GTEST_SKIP() << "coturn's turnserver is not installed";
    ASSERT_TRUE(turn.ready()) << "the TURN server did not start";
    Pair pair(turn.iceServers());
    pair.relayedOnly = true;
    pair.negotiate();
    ASSERT_TRUE(pair.runUntil([&] { return pair.bothOpen(); }))
        << rtcCloseReasonName(pair.offerer->closeReason()) << " / " << rtcCloseReasonName(pair.answerer->closeReason());
    EXPECT_EQ(pair.offerer->path(), RtcPath::Relayed);
    EXPECT_EQ(pair.answerer->path(), RtcPath::Relayed);
    // The largest datagram counts most here, as TURN adds its own framing to what it relays.
    exchange(pair, *pair.offerer, *pair.answerer, {1, 48, RtcPeer::MAX_DATAGRAM});
    exchange(pair, *pair.answerer, *pair.offerer, {1, 48, RtcPeer::MAX_DATAGRAM});
}

}  // namespace
