/*
 * Reads SDP text and ICE candidate lines into structs, and writes such structs back as text.
 * parseSdp cuts the text into lines and hands the attributes both levels may carry to a helper,
 * which fills one record for the session level and one for the media level; the two are merged
 * after the last line. Candidate lines met on the way are kept as raw text, to be read by
 * parseCandidate in a separate call. Both readers build a local result and move it to the caller
 * only once the whole input has passed, so a refusal leaves the caller's object as it was.
 */
#include "net/sdp.h"

#include <cstdio>
#include <string_view>

namespace {

using std::string_view;

// RFC 8839's ice-char: ALPHA / DIGIT / "+" / "/".
bool iceChars(string_view s) {
    // An empty string passes, so a caller that needs at least one character must check the length
    // itself.
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/';
        if (!ok) return false;
    }
    return true;
}

bool tokenChars(string_view s) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    for (char c : s)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// substr clamps the count to the length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(string_view s, string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A decimal number of at most `max`; false on anything else (sign, empty, overflow).
bool decimal(string_view s, uint64_t max, uint64_t* out) {
    // The largest uint64_t has 20 digits. Leading zeros count towards that length too.
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, so v never wraps. With max 65535 and v 6553, digit 5
        // gives 65530 / 10 = 6553 and passes, while digit 6 gives 6552 and is refused. The
        // subtraction needs max to be at least 9.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "AB:CD:..." of exactly 32 bytes.
bool fingerprintBytes(string_view s, std::array<uint8_t, 32>* out) {
    // 32 digit pairs and 31 colons make 95 characters. This exact length keeps the indexes below
    // in range: the last pair sits at 93 and 94, and no colon is looked for after it.
    if (s.size() != 32 * 3 - 1) return false;
    // Filled apart from *out, so that a bad digit halfway leaves the caller's bytes untouched.
    std::array<uint8_t, 32> bytes{};
    for (size_t i = 0; i < 32; ++i) {
        int hi = hexDigit(s[i * 3]);
        int lo = hexDigit(s[i * 3 + 1]);
        if (hi < 0 || lo < 0) return false;
        if (i < 31 && s[i * 3 + 2] != ':') return false;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    *out = bytes;
    return true;
}

// The next field of `s` split on single spaces (runs of spaces are one).
bool nextField(string_view* s, string_view* field) {
    // Only spaces separate fields; a tab stays part of one. A field that is returned is never
    // empty, and when none is left *s keeps its value. The field is a view into the caller's text
    // and lives no longer than that text.
    size_t start = s->find_first_not_of(' ');
    if (start == string_view::npos) return false;
    size_t end = s->find(' ', start);
    if (end == string_view::npos) end = s->size();
    *field = s->substr(start, end - start);
    *s = s->substr(end);
    return true;
}

// What the session and media levels say; media wins where both do.
struct Level {
    // The flags tell an absent attribute from a default value: without hasSetup, a missing a=setup
    // would look like actpass.
    bool hasUfrag = false, hasPwd = false, hasFingerprint = false, hasSetup = false;
    std::string ufrag, pwd;
    std::array<uint8_t, 32> fingerprint{};
    SdpSetup setup = SdpSetup::ActPass;
};

// Returns None for an attribute it does not know as well as for one it stored. When an attribute
// is repeated at the same level, the last one stands.
SdpRefusal attribute(string_view a, Level* level) {
    if (startsWith(a, "ice-ufrag:")) {
        string_view v = a.substr(10);
        if (v.size() < 4 || v.size() > 256 || !iceChars(v)) return SdpRefusal::BadIceUfrag;
        level->ufrag.assign(v);
        level->hasUfrag = true;
    } else if (startsWith(a, "ice-pwd:")) {
        string_view v = a.substr(8);
        if (v.size() < 22 || v.size() > 256 || !iceChars(v)) return SdpRefusal::BadIcePwd;
        level->pwd.assign(v);
        level->hasPwd = true;
    } else if (startsWith(a, "fingerprint:")) {
        string_view v = a.substr(12);
        string_view hash;
        if (!nextField(&v, &hash)) return SdpRefusal::BadFingerprint;
        // Another hash function is skipped: a browser may list several.
        if (hash != "sha-256" && hash != "SHA-256") return SdpRefusal::None;
        string_view value;
        if (!nextField(&v, &value) || !fingerprintBytes(value, &level->fingerprint))
            return SdpRefusal::BadFingerprint;
        level->hasFingerprint = true;
    } else if (startsWith(a, "setup:")) {
        string_view v = a.substr(6);
        if (v == "actpass") level->setup = SdpSetup::ActPass;
        else if (v == "active") level->setup = SdpSetup::Active;
        else if (v == "passive") level->setup = SdpSetup::Passive;
        else return SdpRefusal::BadSetup;
        level->hasSetup = true;
    }
    return SdpRefusal::None;
}

}  // namespace

const char* sdpRefusalName(SdpRefusal refusal) {
    switch (refusal) {
    case SdpRefusal::None: return "none";
    case SdpRefusal::TooLong: return "tooLong";
    case SdpRefusal::LineTooLong: return "lineTooLong";
    case SdpRefusal::BadLine: return "badLine";
    case SdpRefusal::NoVersion: return "noVersion";
    case SdpRefusal::NoMedia: return "noMedia";
    case SdpRefusal::NotDataChannel: return "notDataChannel";
    case SdpRefusal::SecondMedia: return "secondMedia";
    case SdpRefusal::NoIceUfrag: return "noIceUfrag";
    case SdpRefusal::BadIceUfrag: return "badIceUfrag";
    case SdpRefusal::NoIcePwd: return "noIcePwd";
    case SdpRefusal::BadIcePwd: return "badIcePwd";
    case SdpRefusal::NoFingerprint: return "noFingerprint";
    case SdpRefusal::BadFingerprint: return "badFingerprint";
    case SdpRefusal::NoSetup: return "noSetup";
    case SdpRefusal::BadSetup: return "badSetup";
    case SdpRefusal::BadMid: return "badMid";
    case SdpRefusal::BadSctpPort: return "badSctpPort";
    case SdpRefusal::BadMaxMessageSize: return "badMaxMessageSize";
    case SdpRefusal::TooManyCandidates: return "tooManyCandidates";
    case SdpRefusal::BadCandidate: return "badCandidate";
    case SdpRefusal::BadComponent: return "badComponent";
    case SdpRefusal::BadTransport: return "badTransport";
    case SdpRefusal::BadPriority: return "badPriority";
    case SdpRefusal::BadAddress: return "badAddress";
    case SdpRefusal::BadPort: return "badPort";
    case SdpRefusal::BadCandidateType: return "badCandidateType";
    case SdpRefusal::BadCandidateOption: return "badCandidateOption";
    }
    return "unknown";
}

// These words go on the wire through writeSdp and must stay the ones that attribute() reads.
const char* sdpSetupName(SdpSetup setup) {
    switch (setup) {
    case SdpSetup::ActPass: return "actpass";
    case SdpSetup::Active: return "active";
    case SdpSetup::Passive: return "passive";
    }
    return "actpass";
}

SdpRefusal parseSdp(const char* text, size_t size, SdpSession* out) {
    if (size > MAX_SDP_BYTES) return SdpRefusal::TooLong;
    string_view rest(text, size);
    Level session, media;
    SdpSession parsed;
    bool first = true, inMedia = false, sawMedia = false;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        // Without a final '\n', end is npos and substr takes all that is left, so an unterminated
        // last line is still read.
        string_view line = rest.substr(0, end);
        rest = end == string_view::npos ? string_view() : rest.substr(end + 1);
        // Taken off before the length check, so the limit applies to the line without its CRLF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > MAX_SDP_LINE_BYTES) return SdpRefusal::LineTooLong;
        // Blank lines are skipped wherever they stand, even ahead of v=0, since `first` is still
        // set then.
        if (line.empty()) continue;  // a trailing blank line
        if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') return SdpRefusal::BadLine;
        // The cast lets bytes from 0x80 up, such as UTF-8 text, pass where char is signed.
        for (char c : line)
            if (static_cast<unsigned char>(c) < ' ' && c != '\t') return SdpRefusal::BadLine;
        char key = line[0];
        string_view value = line.substr(2);
        if (first) {
            if (key != 'v' || value != "0") return SdpRefusal::NoVersion;
            first = false;
            continue;
        }
        if (key == 'm') {
            if (sawMedia) return SdpRefusal::SecondMedia;
            string_view v = value, kind, port, proto, fmt;
            // The calls consume v from left to right, so their order is the field order. The port
            // only has to be present, its value is not looked at, and the last nextField must
            // fail: a fifth field is refused.
            if (!nextField(&v, &kind) || kind != "application" || !nextField(&v, &port) ||
                !nextField(&v, &proto) || proto != "UDP/DTLS/SCTP" || !nextField(&v, &fmt) ||
                fmt != "webrtc-datachannel" || nextField(&v, &fmt))
                return SdpRefusal::NotDataChannel;
            // inMedia is never cleared: with a second m= line refused, all that follows belongs to
            // this one.
            sawMedia = inMedia = true;
            continue;
        }
        if (key != 'a') continue;
        Level* level = inMedia ? &media : &session;
        if (SdpRefusal why = attribute(value, level); why != SdpRefusal::None) return why;
        // The attributes below count only after the m= line; at session level they are ignored.
        if (!inMedia) continue;
        if (startsWith(value, "mid:")) {
            string_view mid = value.substr(4);
            if (mid.empty() || mid.size() > 32 || !tokenChars(mid)) return SdpRefusal::BadMid;
            parsed.mid.assign(mid);
        } else if (startsWith(value, "sctp-port:")) {
            uint64_t port = 0;
            // decimal() bounds only the top, so zero needs its own test.
            if (!decimal(value.substr(10), 65535, &port) || port == 0) return SdpRefusal::BadSctpPort;
            parsed.sctpPort = static_cast<uint16_t>(port);
        } else if (startsWith(value, "max-message-size:")) {
            uint64_t max = 0;
            // Zero is accepted here and replaces the default of 65536.
            if (!decimal(value.substr(17), UINT32_MAX, &max)) return SdpRefusal::BadMaxMessageSize;
            parsed.maxMessageSize = static_cast<uint32_t>(max);
        } else if (startsWith(value, "candidate:")) {
            // Checked before adding: the 64th candidate is kept, and a 65th refuses the whole
            // description.
            if (parsed.candidates.size() == MAX_SDP_CANDIDATES) return SdpRefusal::TooManyCandidates;
            // Kept with its "candidate:" prefix, which parseCandidate requires, and not checked
            // until then.
            parsed.candidates.emplace_back(value);
        }
    }
    // Still set when the text was empty or held nothing but blank lines.
    if (first) return SdpRefusal::NoVersion;
    if (!sawMedia) return SdpRefusal::NoMedia;
    if (!media.hasUfrag && !session.hasUfrag) return SdpRefusal::NoIceUfrag;
    if (!media.hasPwd && !session.hasPwd) return SdpRefusal::NoIcePwd;
    if (!media.hasFingerprint && !session.hasFingerprint) return SdpRefusal::NoFingerprint;
    if (!media.hasSetup && !session.hasSetup) return SdpRefusal::NoSetup;
    // Chosen field by field, so the ufrag may come from the media level and the password from the
    // session level.
    parsed.iceUfrag = media.hasUfrag ? media.ufrag : session.ufrag;
    parsed.icePwd = media.hasPwd ? media.pwd : session.pwd;
    parsed.fingerprint = media.hasFingerprint ? media.fingerprint : session.fingerprint;
    parsed.setup = media.hasSetup ? media.setup : session.setup;
    *out = std::move(parsed);
    return SdpRefusal::None;
}

// The strings go in as they are, so the caller must supply values without line breaks. The
// candidates in `s` are not written.
std::string writeSdp(const SdpSession& s, uint64_t sessionId) {
    // Each step writes "XX:" and a NUL that the next step overwrites. The last has no colon, so
    // its NUL lands on index 95, the final byte.
    char fingerprint[32 * 3];
    for (size_t i = 0; i < 32; ++i)
        std::snprintf(fingerprint + i * 3, 4, i < 31 ? "%02X:" : "%02X", s.fingerprint[i]);
    std::string sdp;
    sdp += "v=0\r\n";
    sdp += "o=- " + std::to_string(sessionId) + " 2 IN IP4 127.0.0.1\r\n";
    sdp += "s=-\r\n";
    sdp += "t=0 0\r\n";
    // The group must name the same mid as the a=mid line below, since that ties the m= line to the
    // bundle.
    sdp += "a=group:BUNDLE " + s.mid + "\r\n";
    sdp += "a=msid-semantic: WMS\r\n";
    sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    sdp += "c=IN IP4 0.0.0.0\r\n";
    sdp += "a=ice-ufrag:" + s.iceUfrag + "\r\n";
    sdp += "a=ice-pwd:" + s.icePwd + "\r\n";
    sdp += "a=ice-options:trickle\r\n";
    sdp += std::string("a=fingerprint:sha-256 ") + fingerprint + "\r\n";
    sdp += std::string("a=setup:") + sdpSetupName(s.setup) + "\r\n";
    sdp += "a=mid:" + s.mid + "\r\n";
    sdp += "a=sctp-port:" + std::to_string(s.sctpPort) + "\r\n";
    sdp += "a=max-message-size:" + std::to_string(s.maxMessageSize) + "\r\n";
    return sdp;
}

SdpRefusal parseCandidate(const std::string& text, SdpCandidate* out) {
    // Measured before anything is stripped, so "a=" and the line end count towards the limit.
    if (text.size() > MAX_SDP_LINE_BYTES) return SdpRefusal::LineTooLong;
    string_view line(text);
    if (startsWith(line, "a=")) line.remove_prefix(2);
    if (!startsWith(line, "candidate:")) return SdpRefusal::BadCandidate;
    line.remove_prefix(10);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // A tab is refused here although parseSdp lets it through, so a candidate kept there can still
    // fail here.
    for (char c : line)
        if (static_cast<unsigned char>(c) < ' ') return SdpRefusal::BadCandidate;
    // In order: foundation, component, transport, priority, address, port, the word "typ", and the
    // type. They are views into `text`, so what is kept is copied into c.
    string_view f[8];
    for (auto& field : f)
        if (!nextField(&line, &field)) return SdpRefusal::BadCandidate;
    SdpCandidate c;
    if (f[0].size() > 32 || !iceChars(f[0])) return SdpRefusal::BadCandidate;
    c.foundation.assign(f[0]);
    uint64_t n = 0;
    if (!decimal(f[1], 256, &n) || n == 0) return SdpRefusal::BadComponent;
    c.component = static_cast<uint32_t>(n);
    // Lowercased before the comparison, so "UDP" is accepted and stored as "udp".
    for (char ch : f[2]) c.transport += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (c.transport != "udp" && c.transport != "tcp") return SdpRefusal::BadTransport;
    if (!decimal(f[3], UINT32_MAX, &n)) return SdpRefusal::BadPriority;
    c.priority = static_cast<uint32_t>(n);
    // Only the length is checked; whether it is an IP address or a name is left to the user of the
    // result.
    if (f[4].size() > 255) return SdpRefusal::BadAddress;
    c.address.assign(f[4]);
    if (!decimal(f[5], 65535, &n)) return SdpRefusal::BadPort;
    c.port = static_cast<uint16_t>(n);
    if (f[6] != "typ" || (f[7] != "host" && f[7] != "srflx" && f[7] != "prflx" && f[7] != "relay"))
        return SdpRefusal::BadCandidateType;
    c.type.assign(f[7]);
    string_view name, value;
    // The rest is read as name and value pairs. An unknown option is skipped together with its
    // value, which keeps the pairs in step; a name left without a value refuses the line.
    while (nextField(&line, &name)) {
        if (!nextField(&line, &value)) return SdpRefusal::BadCandidateOption;
        if (name == "raddr") {
            if (value.size() > 255) return SdpRefusal::BadAddress;
            c.relatedAddress.assign(value);
        } else if (name == "rport") {
            if (!decimal(value, 65535, &n)) return SdpRefusal::BadPort;
            c.relatedPort = static_cast<uint16_t>(n);
        } else if (name == "ufrag") {
            if (value.size() > 256) return SdpRefusal::BadCandidateOption;
            c.ufrag.assign(value);
        }
    }
    *out = std::move(c);
    return SdpRefusal::None;
}

// Adds neither "a=" nor a line end. Options that parseCandidate skipped are not stored, so they do
// not reappear here.
std::string writeCandidate(const SdpCandidate& c) {
    std::string line = "candidate:" + c.foundation + " " + std::to_string(c.component) + " " + c.transport +
                       " " + std::to_string(c.priority) + " " + c.address + " " + std::to_string(c.port) +
                       " typ " + c.type;
    // The related port depends on the address: with relatedAddress empty, relatedPort is left out
    // even if it is set.
    if (!c.relatedAddress.empty())
        line += " raddr " + c.relatedAddress + " rport " + std::to_string(c.relatedPort);
    if (!c.ufrag.empty()) line += " ufrag " + c.ufrag;
    return line;
}
