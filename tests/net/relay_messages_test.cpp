// The JSON reader's refusals and bounds, the relay's messages as the page
// and the relay write them (and everything else refused by name), and the
// messages this side writes read back as they were.
#include <gtest/gtest.h>

#include <string>

#include "net/json_reader.h"
#include "net/relay_messages.h"

namespace {

// Feeds texts to the JSON reader and to the relay message reader built for the signalling between
// two peers, and checks the refusal or the values each gives. The refusal tests walk a table of
// named cases, and the other tests read a text and look at the fields it filled. Messages written
// by this side are passed straight back to the reader, so writer and reader are held to the same
// format. A result object is often reused from one read to the next, which also shows that a new
// read replaces what the last one left.
struct JsonCase {
    const char* name;
    std::string text;
    JsonRefusal expected;
};

// The table also fixes which refusal wins where two could fit. In "[1,]" a value is due after the
// comma and ']' starts none, so it is a bad token, while a key that is not a double-quoted string
// is bad structure. Eight nested arrays are accepted and nine are too deep, which pins the depth
// limit from both sides.
TEST(JsonReader, RefusesWhatRfc8259DoesNotSpellByName) {
    const JsonCase cases[] = {
        {"object", R"( {"a":[1,-2.5e3,true,false,null,"x"]} )", JsonRefusal::Accepted},
        {"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", JsonRefusal::Accepted},
        {"nothing", " \n\t", JsonRefusal::Empty},
        {"bare word", "korvastrum", JsonRefusal::BadToken},
        {"misspelt true", "tru", JsonRefusal::BadToken},
        {"single quotes", "{'a':1}", JsonRefusal::BadStructure},
        {"unterminated string", R"({"a":"b)", JsonRefusal::BadString},
        {"raw newline in a string", "\"a\nb\"", JsonRefusal::BadString},
        {"unknown escape", R"("\x41")", JsonRefusal::BadEscape},
        {"short \\u", R"("\u12")", JsonRefusal::BadEscape},
        {"lone high surrogate", R"("\ud83d")", JsonRefusal::BadEscape},
        {"lone low surrogate", R"("\ude00")", JsonRefusal::BadEscape},
        {"overlong UTF-8", "\"\xc0\xaf\"", JsonRefusal::BadUtf8},
        {"UTF-8 surrogate", "\"\xed\xa0\x80\"", JsonRefusal::BadUtf8},
        {"cut UTF-8", "\"\xe2\x82\"", JsonRefusal::BadUtf8},
        {"leading zero", "01", JsonRefusal::BadNumber},
        {"bare minus", "-", JsonRefusal::BadNumber},
        {"no digits after the point", "1.", JsonRefusal::BadNumber},
        {"no exponent digits", "1e+", JsonRefusal::BadNumber},
        {"beyond a double", "1e999", JsonRefusal::BadNumber},
        {"missing colon", R"({"a" 1})", JsonRefusal::BadStructure},
        {"trailing comma", "[1,]", JsonRefusal::BadToken},
        {"unclosed array", "[1", JsonRefusal::BadStructure},
        {"number key", "{1:2}", JsonRefusal::BadStructure},
        {"duplicate key", R"({"a":1,"a":2})", JsonRefusal::DuplicateKey},
        {"two values", "{} {}", JsonRefusal::TrailingText},
        {"nine deep", "[[[[[[[[[1]]]]]]]]]", JsonRefusal::TooDeep},
        {"eight deep", "[[[[[[[[1]]]]]]]]", JsonRefusal::Accepted},
    };
    for (const JsonCase& c : cases) {
        // A new value for each case, so nothing read from one text can reach the next.
        JsonValue value;
        // Comparing names instead of enum values makes a failure readable. The std::string on one
        // side makes the comparison go by content, not by pointer.
        EXPECT_EQ(jsonRefusalName(readJson(c.text, value)), std::string(jsonRefusalName(c.expected))) << c.name;
    }
}

TEST(JsonReader, KeepsWithinItsBoundsOfBytesAndItems) {
    JsonValue value;
    JsonLimits limits;
    // Ten lies between the two texts below: five digits, four commas and two brackets make 11
    // bytes, and the shorter list makes 9.
    limits.maxBytes = 10;
    EXPECT_EQ(readJson("[1,2,3,4,5]", value, limits), JsonRefusal::TooLong);  // 11 bytes
    EXPECT_EQ(readJson("[1,2,3,4]", value, limits), JsonRefusal::Accepted);
    // Back to the defaults, so that the byte limit of 10 plays no part in the item checks.
    limits = JsonLimits{};
    limits.maxItems = 4;  // the array and three numbers
    EXPECT_EQ(readJson("[1,2,3]", value, limits), JsonRefusal::Accepted);
    // The array counts as an item itself, so four numbers make five items, one over the limit.
    EXPECT_EQ(readJson("[1,2,3,4]", value, limits), JsonRefusal::TooManyItems);
    // The accepted read of "[1,2,3]" had left an array in value, so Null here shows that the
    // refused read cleared it.
    EXPECT_EQ(value.kind, JsonValue::Kind::Null);  // nothing kept of a refused text
}

TEST(JsonReader, ReadsValuesAndQuotesBack) {
    JsonValue value;
    ASSERT_EQ(readJson(R"({"s":"\u00e9\ud83d\ude00","n":-12.5,"l":[true]})", value), JsonRefusal::Accepted);
    EXPECT_EQ(value.member("s")->text, "\xc3\xa9\xf0\x9f\x98\x80");
    // -12.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(value.member("n")->number, -12.5);
    EXPECT_TRUE(value.member("l")->items.at(0).boolean);
    // An absent key gives a null pointer. The lookups above dereference without a check because
    // their keys stand in the text.
    EXPECT_EQ(value.member("missing"), nullptr);
    // Holds a quote, a backslash, a newline and a control byte, which JSON does not allow bare
    // inside a string, and a two-byte character. The quoted form must escape the first four and
    // still read back to the same bytes.
    const std::string awkward = std::string("a\"b\\c\nd\x01") + "\xc3\xa9";
    ASSERT_EQ(readJson(jsonQuoted(awkward), value), JsonRefusal::Accepted);
    EXPECT_EQ(value.text, awkward);
}

struct MessageCase {
    const char* name;
    std::string text;
    RelayMessageRefusal expected;
};

// Each text is meant to break one rule, so the refusal names that rule. The quotes take the long
// string two bytes past RELAY_MESSAGE_BYTES; it is well-formed JSON otherwise, so NotJson instead
// of NotObject shows that its length stopped it. A key that is known but badly filled gets its own
// refusal, and Unknown is left for an object with no known key.
TEST(RelayMessages, RefusesEveryMalformedMessageByName) {
    const MessageCase cases[] = {
        {"not JSON", "{relay:welcome}", RelayMessageRefusal::NotJson},
        {"too long", "\"" + std::string(RELAY_MESSAGE_BYTES, 'a') + "\"", RelayMessageRefusal::NotJson},
        {"a list", "[]", RelayMessageRefusal::NotObject},
        {"a string", "\"welcome\"", RelayMessageRefusal::NotObject},
        {"unknown relay word", R"({"relay":"hello"})", RelayMessageRefusal::UnknownRelayWord},
        {"relay word not text", R"({"relay":1})", RelayMessageRefusal::UnknownRelayWord},
        {"welcome without others", R"({"relay":"welcome"})", RelayMessageRefusal::BadWelcome},
        {"welcome with negative others", R"({"relay":"welcome","others":-1})", RelayMessageRefusal::BadWelcome},
        {"welcome with half a page", R"({"relay":"welcome","others":0.5})", RelayMessageRefusal::BadWelcome},
        {"welcome with text others", R"({"relay":"welcome","others":"1"})", RelayMessageRefusal::BadWelcome},
        {"description of a third type", R"({"description":{"type":"pranswer","sdp":"v=0"}})",
         RelayMessageRefusal::BadDescription},
        {"description without sdp", R"({"description":{"type":"offer"}})", RelayMessageRefusal::BadDescription},
        {"description not an object", R"({"description":"v=0"})", RelayMessageRefusal::BadDescription},
        {"candidate without its line", R"({"candidate":{"sdpMid":"0"}})", RelayMessageRefusal::BadCandidate},
        {"candidate line not text", R"({"candidate":{"candidate":5}})", RelayMessageRefusal::BadCandidate},
        {"candidate with a text index", R"({"candidate":{"candidate":"","sdpMLineIndex":"0"}})",
         RelayMessageRefusal::BadCandidate},
        {"candidate with a fractional index", R"({"candidate":{"candidate":"","sdpMLineIndex":0.5}})",
         RelayMessageRefusal::BadCandidate},
        {"candidate with a number mid", R"({"candidate":{"candidate":"","sdpMid":0}})",
         RelayMessageRefusal::BadCandidate},
        {"leaving with a sentence", R"({"leaving":"ice failed"})", RelayMessageRefusal::BadLeaving},
        {"leaving with a number", R"({"leaving":1})", RelayMessageRefusal::BadLeaving},
        {"nothing known", R"({"hello":"there"})", RelayMessageRefusal::Unknown},
    };
    for (const MessageCase& c : cases) {
        RelayMessage message;
        EXPECT_EQ(relayMessageRefusalName(readRelayMessage(c.text, message).refusal),
                  std::string(relayMessageRefusalName(c.expected)))
            << c.name;
    }
}

// An unusable ICE server costs only its own entry: the welcome is still accepted, and the usable
// servers keep their order.
TEST(RelayMessages, ReadsTheRelaysOwnWordsWithItsIceServers) {
    RelayMessage m;
    ASSERT_EQ(readRelayMessage(R"({"relay":"welcome","others":1,"iceServers":[
        {"urls":"stun:10.77.0.10:3478"},
        {"urls":["turn:10.77.0.10:3478?transport=udp"],"username":"1700000000:k","credential":"c2VjcmV0"},
        {"urls":"turn:10.77.0.10:3478"},
        {"urls":"http://example.net/"},
        {"urls":"stun:a","bogus":1},
        "stun:b"]})", m).refusal,
              RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.kind, RelayMessageKind::Welcome);
    EXPECT_EQ(m.others, 1);
    // The TURN entry without credentials, the http one, the one with an
    // unknown key and the bare string are left out, as the page leaves them.
    ASSERT_EQ(m.iceServers.size(), 2u);
    // "urls" may be one string or a list of them. Either way it ends as a vector, here with one
    // element.
    EXPECT_EQ(m.iceServers[0].urls, std::vector<std::string>{"stun:10.77.0.10:3478"});
    EXPECT_EQ(m.iceServers[1].username, "1700000000:k");
    EXPECT_EQ(m.iceServers[1].credential, "c2VjcmV0");

    ASSERT_EQ(readRelayMessage(R"({"relay":"arrived"})", m).refusal, RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.kind, RelayMessageKind::Arrived);
    // An unknown key beside "relay" is ignored, whereas an unknown key inside an ICE server drops
    // that server.
    ASSERT_EQ(readRelayMessage(R"({"relay":"left","extra":[1]})", m).refusal, RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.kind, RelayMessageKind::Left);
    ASSERT_EQ(readRelayMessage(R"({"leaving":"iceFailed"})", m).refusal, RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.leaving, "iceFailed");
}

TEST(RelayMessages, WhatThisSideWritesReadsBackAsItWas) {
    RelayMessage m;
    // The SDP carries line ends, quotes and a backslash, so it survives the trip only if the
    // writer escapes them and the reader undoes exactly that.
    const RtcDescription offer{"offer", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=ice-pwd:\"x\\y\"\r\n"};
    ASSERT_EQ(readRelayMessage(descriptionMessage(offer), m).refusal, RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.kind, RelayMessageKind::Description);
    EXPECT_EQ(m.description.type, offer.type);
    EXPECT_EQ(m.description.sdp, offer.sdp);

    const RtcCandidate candidate{"candidate:1 1 udp 2122260223 10.77.1.2 50000 typ host", "0", 0, "abcd"};
    ASSERT_EQ(readRelayMessage(candidateMessage(candidate), m).refusal, RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.candidate.candidate, candidate.candidate);
    EXPECT_EQ(m.candidate.sdpMid, "0");
    EXPECT_EQ(m.candidate.usernameFragment, "abcd");

    // The page's candidate with nulls where it has nothing.
    ASSERT_EQ(readRelayMessage(R"({"candidate":{"candidate":"","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null}})", m)
                  .refusal,
              RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.candidate.candidate, "");
    // A null index is accepted and reads as 0, while the text "0" and the number 0.5 are refused
    // in the table above.
    EXPECT_EQ(m.candidate.sdpMLineIndex, 0);

    // The reason is a single word; the same reason with a space in it, "ice failed", is refused as
    // BadLeaving.
    ASSERT_EQ(readRelayMessage(leavingMessage("iceFailed"), m).refusal, RelayMessageRefusal::Accepted);
    EXPECT_EQ(m.leaving, "iceFailed");
}

}  // namespace
