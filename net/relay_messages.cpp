/*
 * Reads one text from the signalling relay into a RelayMessage and writes the texts this side
 * sends. readRelayMessage parses within limits, picks the kind by the key it finds and hands the
 * value to that kind's checks; a failed check gives a named refusal and an empty message. ICE
 * servers are the exception: a bad entry is skipped and the welcome stands. The writers build the
 * shapes that the reader looks for.
 */
#include "net/relay_messages.h"

#include <cmath>

namespace {

bool isName(std::string_view text) {
    // The empty text needs its own test, as the loop would let it pass.
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool isIceUrl(std::string_view url) {
    for (const std::string_view scheme : {"stun:", "stuns:", "turn:", "turns:"}) {
        // The colon is part of each scheme, so "stuns:" does not match "stun:". substr clamps when
        // the url is shorter, and a bare "turn:" fails because nothing follows it.
        if (url.substr(0, scheme.size()) == scheme)
            return url.size() > scheme.size() && url.find_first_of(" \t\r\n") == std::string_view::npos;
    }
    return false;
}

// One entry as web/site_config.js's iceServerProblem takes it.
bool readIceServer(const JsonValue& entry, RtcIceServer& out) {
    if (!entry.isObject()) return false;
    for (const auto& [key, value] : entry.members) {
        // One unknown key refuses the whole entry. The kind check after it is what lets username
        // and credential be read as text further down; credentialType passes with its value not
        // looked at.
        if (key != "urls" && key != "username" && key != "credential" && key != "credentialType") return false;
        if ((key == "username" || key == "credential") && !value.isString()) return false;
    }
    const JsonValue* urls = entry.member("urls");
    if (urls == nullptr) return false;
    if (urls->isString()) {
        out.urls.push_back(urls->text);
    } else if (urls->isArray()) {
        for (const JsonValue& url : urls->items) {
            if (!url.isString()) return false;
            out.urls.push_back(url.text);
        }
    }
    // Catches an empty array as well as a urls value that is neither a string nor an array.
    if (out.urls.empty()) return false;
    bool turn = false;
    for (const std::string& url : out.urls) {
        if (!isIceUrl(url)) return false;
        // isIceUrl has passed, so a leading "turn" means turn: or turns:. One such url among stun
        // ones makes both username and credential required.
        turn = turn || url.rfind("turn", 0) == 0;
    }
    const JsonValue* username = entry.member("username");
    const JsonValue* credential = entry.member("credential");
    if (username != nullptr) out.username = username->text;
    if (credential != nullptr) out.credential = credential->text;
    return !turn || (username != nullptr && credential != nullptr);
}

// A string member, or an absent or null one as "" (false: another kind).
bool optionalText(const JsonValue& object, std::string_view key, std::string& out) {
    const JsonValue* value = object.member(key);
    if (value == nullptr || value->kind == JsonValue::Kind::Null) return true;
    if (!value->isString()) return false;
    out = value->text;
    return true;
}

RelayMessageRefusal readCandidate(const JsonValue& value, RtcCandidate& out) {
    if (!value.isObject()) return RelayMessageRefusal::BadCandidate;
    const JsonValue* line = value.member("candidate");
    if (line == nullptr || !line->isString()) return RelayMessageRefusal::BadCandidate;
    out.candidate = line->text;
    if (!optionalText(value, "sdpMid", out.sdpMid) || !optionalText(value, "usernameFragment", out.usernameFragment))
        return RelayMessageRefusal::BadCandidate;
    // Absent or null keeps the default index. 0 and 255 pass, 1.5 and 256 do not; the range is
    // tested before the cast, which is undefined for a double outside int.
    if (const JsonValue* index = value.member("sdpMLineIndex"); index != nullptr && index->kind != JsonValue::Kind::Null) {
        if (!index->isNumber() || index->number < 0 || index->number > 255 || std::floor(index->number) != index->number)
            return RelayMessageRefusal::BadCandidate;
        out.sdpMLineIndex = static_cast<int>(index->number);
    }
    return RelayMessageRefusal::Accepted;
}

RelayMessageRefusal readRelayWord(const JsonValue& message, const JsonValue& word, RelayMessage& out) {
    if (!word.isString()) return RelayMessageRefusal::UnknownRelayWord;
    if (word.text == "arrived") {
        out.kind = RelayMessageKind::Arrived;
    } else if (word.text == "left") {
        out.kind = RelayMessageKind::Left;
    } else if (word.text == "welcome") {
        out.kind = RelayMessageKind::Welcome;
        // A missing count, or 2.5, is BadWelcome. The kind is already set by then;
        // readRelayMessage undoes that on a refusal.
        const JsonValue* others = message.member("others");
        if (others == nullptr || !others->isNumber() || others->number < 0 || others->number > 1000 ||
            std::floor(others->number) != others->number)
            return RelayMessageRefusal::BadWelcome;
        out.others = static_cast<int>(others->number);
        if (const JsonValue* servers = message.member("iceServers")) out.iceServers = readIceServers(*servers);
    } else {
        return RelayMessageRefusal::UnknownRelayWord;
    }
    return RelayMessageRefusal::Accepted;
}

}  // namespace

const char* relayMessageRefusalName(RelayMessageRefusal refusal) {
    // Without a default case a compiler can warn about an enumerator that has no name here; the
    // last return serves values outside the enumeration.
    switch (refusal) {
        case RelayMessageRefusal::Accepted: return "accepted";
        case RelayMessageRefusal::NotJson: return "notJson";
        case RelayMessageRefusal::NotObject: return "notObject";
        case RelayMessageRefusal::UnknownRelayWord: return "unknownRelayWord";
        case RelayMessageRefusal::BadWelcome: return "badWelcome";
        case RelayMessageRefusal::BadDescription: return "badDescription";
        case RelayMessageRefusal::BadCandidate: return "badCandidate";
        case RelayMessageRefusal::BadLeaving: return "badLeaving";
        case RelayMessageRefusal::Unknown: return "unknown";
    }
    return "unknown";
}

std::vector<RtcIceServer> readIceServers(const JsonValue& list) {
    std::vector<RtcIceServer> servers;
    if (!list.isArray()) return servers;
    for (const JsonValue& entry : list.items) {
        // Fresh for each entry, since readIceServer may fill part of it before refusing. The limit
        // counts accepted entries, so bad ones take no place.
        RtcIceServer server;
        if (servers.size() < MAX_ICE_SERVERS && readIceServer(entry, server)) servers.push_back(std::move(server));
    }
    return servers;
}

RelayMessageRead readRelayMessage(std::string_view text, RelayMessage& out) {
    out = RelayMessage{};
    JsonValue message;
    JsonLimits limits;
    limits.maxBytes = RELAY_MESSAGE_BYTES;
    if (const JsonRefusal json = readJson(text, message, limits); json != JsonRefusal::Accepted)
        return {RelayMessageRefusal::NotJson, json};
    if (!message.isObject()) return {RelayMessageRefusal::NotObject};
    RelayMessageRefusal refusal = RelayMessageRefusal::Unknown;
    // The first key found decides, in the order relay, description, candidate, leaving: a message
    // with both relay "left" and a candidate is read as Left. With none of the four the refusal
    // stays Unknown.
    if (const JsonValue* word = message.member("relay")) {
        refusal = readRelayWord(message, *word, out);
    } else if (const JsonValue* description = message.member("description")) {
        out.kind = RelayMessageKind::Description;
        // member gives nullptr for a non-object, so a description that is a string or null ends as
        // BadDescription.
        const JsonValue* type = description->member("type");
        const JsonValue* sdp = description->member("sdp");
        refusal = RelayMessageRefusal::BadDescription;
        if (type != nullptr && type->isString() && (type->text == "offer" || type->text == "answer") &&
            sdp != nullptr && sdp->isString()) {
            out.description = {type->text, sdp->text};
            refusal = RelayMessageRefusal::Accepted;
        }
    } else if (const JsonValue* candidate = message.member("candidate")) {
        out.kind = RelayMessageKind::Candidate;
        refusal = readCandidate(*candidate, out.candidate);
    } else if (const JsonValue* leaving = message.member("leaving")) {
        out.kind = RelayMessageKind::Leaving;
        refusal = leaving->isString() && isName(leaving->text) ? RelayMessageRefusal::Accepted
                                                               : RelayMessageRefusal::BadLeaving;
        if (refusal == RelayMessageRefusal::Accepted) out.leaving = leaving->text;
    }
    // A reader may have set the kind or some fields before it refused; the reset keeps a half-read
    // message from the caller.
    if (refusal != RelayMessageRefusal::Accepted) out = RelayMessage{};
    return {refusal};
}

std::string descriptionMessage(const RtcDescription& description) {
    // SDP has line breaks, which JSON does not allow raw in a string; jsonQuoted escapes them.
    return "{\"description\":{\"type\":" + jsonQuoted(description.type) + ",\"sdp\":" + jsonQuoted(description.sdp) +
           "}}";
}

std::string candidateMessage(const RtcCandidate& candidate) {
    std::string text = "{\"candidate\":{\"candidate\":" + jsonQuoted(candidate.candidate) +
                       ",\"sdpMid\":" + jsonQuoted(candidate.sdpMid) +
                       ",\"sdpMLineIndex\":" + std::to_string(candidate.sdpMLineIndex);
    // Left out when empty, which readCandidate takes as the same thing.
    if (!candidate.usernameFragment.empty())
        text += ",\"usernameFragment\":" + jsonQuoted(candidate.usernameFragment);
    return text + "}}";
}

std::string leavingMessage(std::string_view reason) {
    // The reason is not checked here, but readRelayMessage takes only 1 to 32 ASCII letters: "time
    // out" would be refused as BadLeaving.
    return "{\"leaving\":" + jsonQuoted(reason) + "}";
}
