// SHA-256 against the FIPS 180-4 examples and HMAC-SHA256 against RFC 4231's
// test cases, and the random bytes the secret comes from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/hmac_sha256.h"
#include "net/random_bytes.h"

namespace {

// Runs the hash, the MAC, the byte comparison and the system's random source on fixed inputs and
// checks what comes back. Expected digests are kept as lower-case hex text, so a result goes
// through hexOf before it is compared, while inputs are built as byte vectors from text, from hex
// or by repeating one byte. The tests share no state and can run in any order.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Takes two digits at a time, so "0b" gives 11 and the 50 digits of case 4's key give 25 bytes.
// The bound i + 1 < size drops an odd last digit and keeps an empty string from underflowing.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// High four bits first and in lower case, as the expected strings are written: 0xba gives "ba".
std::string hexOf(const Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha256, GivesTheStandardsDigests) {
    const struct {
        std::vector<uint8_t> message;
        const char* digest;
    } cases[] = {
        {bytesOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::vector<uint8_t>(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::vector<uint8_t>(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::vector<uint8_t>(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::vector<uint8_t>(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    // A failure is labelled by the message's length, since the text may be a million bytes. Length
    // 56 belongs to two cases, the alphabet message and the repeated 'a'; the expected digest
    // tells them apart.
    for (const auto& c : cases) EXPECT_EQ(hexOf(sha256(c.message.data(), c.message.size())), c.digest) << c.message.size();
}

TEST(HmacSha256, GivesRfc4231sResults) {
    const struct {
        const char* name;
        std::vector<uint8_t> key, data;
        const char* mac;
    } cases[] = {
        {"case 1", std::vector<uint8_t>(20, 0x0b), bytesOf("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 6, a key longer than a block", std::vector<uint8_t>(131, 0xaa),
         bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7", std::vector<uint8_t>(131, 0xaa),
         bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                 "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexOf(hmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size())), c.mac) << c.name;
    // Case 5 keeps the first 128 bits.
    const std::vector<uint8_t> key(20, 0x0c), data = bytesOf("Test With Truncation");
    // 32 hex digits are 16 bytes, the 128 bits the case publishes; the rest of the digest is not
    // checked.
    EXPECT_EQ(hexOf(hmacSha256(key.data(), key.size(), data.data(), data.size())).substr(0, 32),
              "a3b6167473100ee06e0c796c2955552b");
}

// The arrays differ in their fourth byte alone, so length 4 must see the difference and length 3
// must not. A comparison that stopped early or ignored its length would fail one of these.
TEST(HmacSha256, ComparesWhole) {
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    EXPECT_TRUE(equalInConstantTime(a, a, 4));
    EXPECT_FALSE(equalInConstantTime(a, b, 4));
    EXPECT_TRUE(equalInConstantTime(a, b, 3));
}

// The system's bytes: given, and two draws of 256 bits differ (a fault that
// gives zeros or repeats shows here).
TEST(RandomBytes, TheSystemGivesFreshBytes) {
    // Both buffers start as zeros, so bytes that were never written can be told from drawn ones.
    uint8_t first[300] = {}, second[300] = {};
    // ASSERT leaves the test on failure, so the comparisons below never judge a buffer that was
    // not filled.
    ASSERT_TRUE(systemRandomBytes(first, sizeof first));  // more than one call's worth
    ASSERT_TRUE(systemRandomBytes(second, sizeof second));
    EXPECT_NE(std::vector<uint8_t>(first, first + 32), std::vector<uint8_t>(second, second + 32));
    // Bytes 268 to 299 are the last 32 of the 300. They would still be zero if only the first part
    // of a long request had been filled.
    EXPECT_NE(std::vector<uint8_t>(first + 268, first + 300), std::vector<uint8_t>(32, 0));
}

}  // namespace
