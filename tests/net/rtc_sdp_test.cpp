// The data channel's SDP and candidate lines: what browsers write is read,
// what this side writes reads back, and each malformed case is refused by name.
#include <gtest/gtest.h>

#include <string>

#include "net/sdp.h"

namespace {

// 32 bytes as hex pairs, the length of a SHA-256 digest. It must stand above OFFER, which is built
// from it: constants in one file are initialised in the order they are written.
const std::string FINGERPRINT =
    "D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:52:CE:E6:0F";

// A browser's data-channel-only offer, attributes it does not need included.
const std::string OFFER =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host generation 0\r\n"
    "a=ice-ufrag:EsAw\r\n"
    "a=ice-pwd:P2uYro0UCOQ4zxjKXaWCBui1\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 " + FINGERPRINT + "\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// Changes the first occurrence only. A text that is not found fails the test, since the case would
// otherwise run on an unchanged SDP and prove nothing.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(Sdp, ReadsABrowsersOffer) {
    SdpSession s;
    ASSERT_EQ(parseSdp(OFFER, &s), SdpRefusal::None);
    EXPECT_EQ(s.iceUfrag, "EsAw");
    EXPECT_EQ(s.icePwd, "P2uYro0UCOQ4zxjKXaWCBui1");
    // The first and last pairs, D2 and 0F, show that all 32 bytes were read and in the order they
    // are written.
    EXPECT_EQ(s.fingerprint[0], 0xD2);
    EXPECT_EQ(s.fingerprint[31], 0x0F);
    EXPECT_EQ(s.setup, SdpSetup::ActPass);
    EXPECT_EQ(s.mid, "0");
    EXPECT_EQ(s.sctpPort, 5000);
    EXPECT_EQ(s.maxMessageSize, 262144u);
    ASSERT_EQ(s.candidates.size(), 1u);
    // Candidates are kept as text without the "a=", the form parseCandidate() takes; parseSdp()
    // does not split them into fields here.
    EXPECT_EQ(s.candidates[0], "candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host generation 0");

    // Session-level credentials and fingerprint, LF line ends, no
    // max-message-size (64 kB then) and another hash beside sha-256.
    std::string other = replaced(OFFER, "a=group:BUNDLE 0\r\n",
                                 "a=fingerprint:sha-1 00:11\r\na=fingerprint:sha-256 " + FINGERPRINT +
                                     "\r\na=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n");
    // With the media section's own ufrag and password gone, only the session-level ones can supply
    // the values.
    other = replaced(other, "a=ice-ufrag:EsAw\r\na=ice-pwd:P2uYro0UCOQ4zxjKXaWCBui1\r\n", "");
    // "a=setup" is part of the match so that the media section's fingerprint goes. The same line
    // added at session level is followed by "a=ice-ufrag" and stays.
    other = replaced(other, "a=fingerprint:sha-256 " + FINGERPRINT + "\r\na=setup", "a=setup");
    other = replaced(other, "a=max-message-size:262144\r\n", "");
    // The carriage returns go last, because the replacements above look for "\r\n".
    for (size_t at; (at = other.find('\r')) != std::string::npos;) other.erase(at, 1);
    // The session from the first parse is used again, so old values must be overwritten: a size
    // that is not reset would still read 262144 and not 65536.
    ASSERT_EQ(parseSdp(other, &s), SdpRefusal::None);
    EXPECT_EQ(s.iceUfrag, "abcd");
    EXPECT_EQ(s.fingerprint[0], 0xD2);
    EXPECT_EQ(s.maxMessageSize, 65536u);
}

TEST(Sdp, WritesWhatItReads) {
    SdpSession s;
    s.iceUfrag = "wxyz";
    s.icePwd = "abcdefghijklmnopqrstuv";
    // All 32 values differ, wrapping past 255 (byte 28 is 252, byte 29 is 5), so a lost or swapped
    // byte shows when the text is read back.
    for (size_t i = 0; i < 32; ++i) s.fingerprint[i] = static_cast<uint8_t>(i * 9);
    s.setup = SdpSetup::Passive;
    // Not the usual "0", so the test sees that the BUNDLE line and the mid both come from the
    // session.
    s.mid = "data";
    s.maxMessageSize = SDP_MAX_MESSAGE_SIZE;
    std::string text = writeSdp(s, 42);
    // Whole lines with their line ends are looked for. The test never sets sctpPort, yet the text
    // has to say 5000.
    for (const char* line : {"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", "c=IN IP4 0.0.0.0\r\n",
                             "a=group:BUNDLE data\r\n", "a=sctp-port:5000\r\n", "a=max-message-size:262144\r\n",
                             "a=setup:passive\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The second half reads the text back into a fresh session and compares field by field, so a
    // value the writer drops cannot be hidden by what `s` already holds.
    SdpSession back;
    ASSERT_EQ(parseSdp(text, &back), SdpRefusal::None);
    EXPECT_EQ(back.iceUfrag, s.iceUfrag);
    EXPECT_EQ(back.icePwd, s.icePwd);
    EXPECT_EQ(back.fingerprint, s.fingerprint);
    EXPECT_EQ(back.setup, s.setup);
    EXPECT_EQ(back.mid, s.mid);
    EXPECT_EQ(back.maxMessageSize, s.maxMessageSize);
}

TEST(Sdp, RefusesMalformedDescriptionsByName) {
    const std::string fp = "a=fingerprint:sha-256 " + FINGERPRINT + "\r\n";
    // Cases made with replaced() spoil one thing in a valid offer, so the refusal has one cause.
    // Several sit just past a limit: port 65536, size 4294967296 (2^32), a fingerprint of 31
    // bytes. The "too long" tail is also a line without a key, so the total length has to be
    // judged before the lines.
    struct Case {
        const char* name;
        std::string sdp;
        SdpRefusal refusal;
    } cases[] = {
        {"empty", "", SdpRefusal::NoVersion},
        {"no v= first", replaced(OFFER, "v=0", "v=1"), SdpRefusal::NoVersion},
        {"too long", OFFER + std::string(MAX_SDP_BYTES, 'a'), SdpRefusal::TooLong},
        {"long line", OFFER + "a=x:" + std::string(MAX_SDP_LINE_BYTES, 'x') + "\r\n", SdpRefusal::LineTooLong},
        {"no key", OFFER + "hello\r\n", SdpRefusal::BadLine},
        {"upper key", OFFER + "A=b\r\n", SdpRefusal::BadLine},
        {"control byte", OFFER + "a=x\x01y\r\n", SdpRefusal::BadLine},
        {"no m=", OFFER.substr(0, OFFER.find("m=")), SdpRefusal::NoMedia},
        {"audio", replaced(OFFER, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=audio 9 UDP/TLS/RTP/SAVPF 111"),
         SdpRefusal::NotDataChannel},
        {"old sctpmap form", replaced(OFFER, "UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP 5000"),
         SdpRefusal::NotDataChannel},
        {"second m=", OFFER + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", SdpRefusal::SecondMedia},
        {"no ufrag", replaced(OFFER, "a=ice-ufrag:EsAw\r\n", ""), SdpRefusal::NoIceUfrag},
        {"short ufrag", replaced(OFFER, "a=ice-ufrag:EsAw", "a=ice-ufrag:Es"), SdpRefusal::BadIceUfrag},
        {"ufrag char", replaced(OFFER, "a=ice-ufrag:EsAw", "a=ice-ufrag:Es;w"), SdpRefusal::BadIceUfrag},
        {"no pwd", replaced(OFFER, "a=ice-pwd:P2uYro0UCOQ4zxjKXaWCBui1\r\n", ""), SdpRefusal::NoIcePwd},
        {"short pwd", replaced(OFFER, "P2uYro0UCOQ4zxjKXaWCBui1", "P2uYro0"), SdpRefusal::BadIcePwd},
        {"no fingerprint", replaced(OFFER, fp, ""), SdpRefusal::NoFingerprint},
        {"only sha-1", replaced(OFFER, fp, "a=fingerprint:sha-1 00:11\r\n"), SdpRefusal::NoFingerprint},
        {"short fingerprint", replaced(OFFER, ":E6:0F\r\n", ":E6\r\n"), SdpRefusal::BadFingerprint},
        {"fingerprint hex", replaced(OFFER, "D2:FA", "D2:FG"), SdpRefusal::BadFingerprint},
        {"fingerprint separator", replaced(OFFER, "D2:FA", "D2-FA"), SdpRefusal::BadFingerprint},
        {"fingerprint alone", replaced(OFFER, fp, "a=fingerprint:sha-256\r\n"), SdpRefusal::BadFingerprint},
        {"no setup", replaced(OFFER, "a=setup:actpass\r\n", ""), SdpRefusal::NoSetup},
        {"setup word", replaced(OFFER, "a=setup:actpass", "a=setup:holdconn"), SdpRefusal::BadSetup},
        {"empty mid", replaced(OFFER, "a=mid:0", "a=mid:"), SdpRefusal::BadMid},
        {"long mid", replaced(OFFER, "a=mid:0", "a=mid:" + std::string(33, 'm')), SdpRefusal::BadMid},
        {"sctp port 0", replaced(OFFER, "a=sctp-port:5000", "a=sctp-port:0"), SdpRefusal::BadSctpPort},
        {"sctp port big", replaced(OFFER, "a=sctp-port:5000", "a=sctp-port:65536"), SdpRefusal::BadSctpPort},
        {"sctp port sign", replaced(OFFER, "a=sctp-port:5000", "a=sctp-port:-1"), SdpRefusal::BadSctpPort},
        {"max size word", replaced(OFFER, "a=max-message-size:262144", "a=max-message-size:lots"),
         SdpRefusal::BadMaxMessageSize},
        {"max size overflow", replaced(OFFER, "a=max-message-size:262144", "a=max-message-size:4294967296"),
         SdpRefusal::BadMaxMessageSize},
    };
    std::string many = OFFER;
    // With <= the loop adds one line more than the limit, and the offer already has one of its
    // own.
    for (size_t i = 0; i <= MAX_SDP_CANDIDATES; ++i) many += "a=candidate:1 1 udp 1 10.0.0.1 9 typ host\r\n";
    // The marker shows whether a refused parse wrote to its output: "keep" must survive, even
    // where the fault comes after a valid ufrag line.
    SdpSession untouched;
    untouched.iceUfrag = "keep";
    for (const Case& c : cases) {
        SdpSession s = untouched;
        // The second parse only names the actual result in the message, and gtest evaluates that
        // part only when the comparison fails.
        EXPECT_EQ(parseSdp(c.sdp, &s), c.refusal) << c.name << ": " << sdpRefusalName(parseSdp(c.sdp, &s));
        EXPECT_EQ(s.iceUfrag, "keep") << c.name;
    }
    SdpSession s;
    EXPECT_EQ(parseSdp(many, &s), SdpRefusal::TooManyCandidates);
}

TEST(Sdp, ReadsAndRefusesCandidateLines) {
    SdpCandidate c;
    // A server-reflexive candidate as a browser writes it, with options after the type. The ufrag
    // is picked out from among them, and pairs such as "network-cost 999" are passed over without
    // a refusal.
    ASSERT_EQ(parseCandidate("candidate:842163049 1 UDP 1677729535 203.0.113.7 61665 typ srflx raddr 192.168.1.2 "
                             "rport 61665 generation 0 ufrag EsAw network-cost 999",
                             &c),
              SdpRefusal::None);
    EXPECT_EQ(c.foundation, "842163049");
    EXPECT_EQ(c.component, 1u);
    // The line says "UDP", so the transport is recognised in either case and stored in lower case.
    EXPECT_EQ(c.transport, "udp");
    EXPECT_EQ(c.priority, 1677729535u);
    EXPECT_EQ(c.address, "203.0.113.7");
    EXPECT_EQ(c.port, 61665);
    EXPECT_EQ(c.type, "srflx");
    EXPECT_EQ(c.relatedAddress, "192.168.1.2");
    EXPECT_EQ(c.relatedPort, 61665);
    EXPECT_EQ(c.ufrag, "EsAw");
    SdpCandidate back;
    // The line above was read without "a=" and this one has it, so both forms are accepted.
    ASSERT_EQ(parseCandidate("a=" + writeCandidate(c), &back), SdpRefusal::None);
    // The two written forms are compared, not the browser's line, which carries options that
    // SdpCandidate need not keep.
    EXPECT_EQ(writeCandidate(back), writeCandidate(c));

    // The numbers lie just outside their ranges: component 0 and 257, priority 2^32, port 65536.
    // Options come as name and value, so "generation" alone is refused, and a bad rport counts as
    // BadPort like the main port. A line that stops at "typ" is BadCandidate, while a wrong word
    // there or an unknown type is BadCandidateType.
    struct Case {
        std::string line;
        SdpRefusal refusal;
    } cases[] = {
        {"", SdpRefusal::BadCandidate},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ", SdpRefusal::BadCandidate},
        {"candidat:1 1 udp 1 10.0.0.1 9 typ host", SdpRefusal::BadCandidate},
        {"candidate:a;b 1 udp 1 10.0.0.1 9 typ host", SdpRefusal::BadCandidate},
        {"candidate:1 0 udp 1 10.0.0.1 9 typ host", SdpRefusal::BadComponent},
        {"candidate:1 257 udp 1 10.0.0.1 9 typ host", SdpRefusal::BadComponent},
        {"candidate:1 1 sctp 1 10.0.0.1 9 typ host", SdpRefusal::BadTransport},
        {"candidate:1 1 udp 4294967296 10.0.0.1 9 typ host", SdpRefusal::BadPriority},
        {"candidate:1 1 udp 1 " + std::string(256, 'a') + " 9 typ host", SdpRefusal::BadAddress},
        {"candidate:1 1 udp 1 10.0.0.1 65536 typ host", SdpRefusal::BadPort},
        {"candidate:1 1 udp 1 10.0.0.1 9 type host", SdpRefusal::BadCandidateType},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ relayed", SdpRefusal::BadCandidateType},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ host generation", SdpRefusal::BadCandidateOption},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ srflx raddr 10.0.0.2 rport x", SdpRefusal::BadPort},
        {"candidate:1 1 udp 1 10.0.0.1 9 typ host\x01", SdpRefusal::BadCandidate},
        {"candidate:" + std::string(MAX_SDP_LINE_BYTES, '1'), SdpRefusal::LineTooLong},
    };
    for (const Case& k : cases) EXPECT_EQ(parseCandidate(k.line, &c), k.refusal) << k.line;
}

}  // namespace
