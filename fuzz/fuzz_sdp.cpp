// Fuzz target: any bytes as the peer's SDP, and each of their lines as an
// ICE candidate line.
//
// A description the reader accepts must survive this side's writer: written
// and read again, it gives the same fields. An accepted candidate line must
// read back the same from its written form. Nothing may read outside the
// input or fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/sdp.h"

namespace {

void description(const uint8_t* data, size_t size) {
    SdpSession s;
    if (parseSdp(reinterpret_cast<const char*>(data), size, &s) != SdpRefusal::None) return;
    SdpSession back;
    if (parseSdp(writeSdp(s, 1), &back) != SdpRefusal::None) std::abort();
    if (back.iceUfrag != s.iceUfrag || back.icePwd != s.icePwd || back.fingerprint != s.fingerprint ||
        back.setup != s.setup || back.mid != s.mid || back.sctpPort != s.sctpPort ||
        back.maxMessageSize != s.maxMessageSize)
        std::abort();
    for (const std::string& line : s.candidates) {
        SdpCandidate c;
        parseCandidate(line, &c);
    }
}

void candidates(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        SdpCandidate c;
        if (parseCandidate(text.substr(start, end - start), &c) == SdpRefusal::None) {
            SdpCandidate back;
            if (parseCandidate(writeCandidate(c), &back) != SdpRefusal::None ||
                writeCandidate(back) != writeCandidate(c))
                std::abort();
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    description(data, size);
    candidates(data, size);
    return 0;
}
