// The text messages of a room at the signalling relay (web/relay.js), read
// and written as the page does (net/web_transport.js):
//
//   {"relay":"welcome","others":N[,"iceServers":[...]]}  the relay let this side in
//   {"relay":"arrived"}                                   the other side came in
//   {"relay":"left"}                                      the other side went
//   {"description":{"type":"offer"|"answer","sdp":"..."}} the other side's description
//   {"candidate":{"candidate":"...","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"..."}}
//                                                         one of its ICE candidates
//   {"leaving":"iceFailed"}                               it gave up on reaching this side
//
// Every one comes from outside: readRelayMessage takes a text of at most
// RELAY_MESSAGE_BYTES (the relay's own limit) through the one JSON reader
// (net/json_reader.h) and refuses by name anything else. Members it does not
// know are ignored, as the page ignores them. ICE server entries are taken
// as the page takes config.json's (web/site_config.js): urls one or several
// stun:, stuns:, turn: or turns: addresses, a TURN one with its username and
// credential; an entry that is not so is left out, not the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/json_reader.h"
#include "net/rtc_peer.h"

// The relay's limits (web/relay.js's LIMITS): the largest message it passes
// on, and the most it takes from one side in a second.
inline constexpr size_t RELAY_MESSAGE_BYTES = 16 * 1024;
inline constexpr int RELAY_MESSAGES_PER_SECOND = 50;
// The most ICE servers taken from one list.
inline constexpr size_t MAX_ICE_SERVERS = 16;

// The ICE servers, descriptions and candidates are the peer's own types
// (net/rtc_peer.h): RtcIceServer, RtcDescription ("offer" or "answer") and
// RtcCandidate (its line without "a=", may be empty: the end of candidates;
// sdpMid and usernameFragment "" and sdpMLineIndex 0 where the page sent none).

enum class RelayMessageKind : uint8_t { Welcome, Arrived, Left, Description, Candidate, Leaving };

struct RelayMessage {
    RelayMessageKind kind = RelayMessageKind::Welcome;
    int others = 0;                    // Welcome
    std::vector<RtcIceServer> iceServers; // Welcome
    RtcDescription description;        // Description
    RtcCandidate candidate;            // Candidate
    std::string leaving;               // Leaving: the name of why
};

enum class RelayMessageRefusal : uint8_t {
    Accepted,
    NotJson,           // the JSON reader refused it (RelayMessageRead::json says why)
    NotObject,         // JSON, but not an object
    UnknownRelayWord,  // "relay" is not welcome, arrived or left
    BadWelcome,        // others is not a whole number from 0 to 1000
    BadDescription,    // not {type: offer|answer, sdp: text}
    BadCandidate,      // candidate not text, sdpMid, sdpMLineIndex or usernameFragment of the wrong kind
    BadLeaving,        // the reason is not a name (1 to 32 letters)
    Unknown,           // none of relay, description, candidate or leaving
};

// The refusal's name ("notJson", ...); "accepted" for Accepted.
const char* relayMessageRefusalName(RelayMessageRefusal refusal);

struct RelayMessageRead {
    RelayMessageRefusal refusal = RelayMessageRefusal::Accepted;
    JsonRefusal json = JsonRefusal::Accepted;  // NotJson: the reader's reason
};

RelayMessageRead readRelayMessage(std::string_view text, RelayMessage& out);

// The ICE servers of a JSON list (the relay's welcome's, config.json's),
// each entry that is not one left out; at most MAX_ICE_SERVERS.
std::vector<RtcIceServer> readIceServers(const JsonValue& list);

// The messages this side sends, as the page writes them.
std::string descriptionMessage(const RtcDescription& description);
std::string candidateMessage(const RtcCandidate& candidate);
std::string leavingMessage(std::string_view reason);
