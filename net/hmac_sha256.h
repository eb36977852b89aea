// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), in the program itself:
// the proof a returning player gives (net/session.h) is computed the same way
// on the desktop and in a page served over plain http, which has no crypto
// API of the browser's. Checked against the standards' own test vectors
// (tests/net/hmac_sha256_test.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of data[0..size).
Sha256Digest sha256(const uint8_t* data, size_t size);

// HMAC-SHA256 of message[0..messageSize) under key[0..keySize) (a key longer
// than the 64-byte block is hashed first, as the standard says).
Sha256Digest hmacSha256(const uint8_t* key, size_t keySize, const uint8_t* message, size_t messageSize);

// Whether a[0..size) and b[0..size) are equal, taking the same time wherever
// they differ (a proof is compared without telling how much of it was right).
bool equalInConstantTime(const uint8_t* a, const uint8_t* b, size_t size);
