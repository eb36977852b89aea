/*
 * Computes SHA-256 digests and HMAC tags, and compares byte strings without stopping at the first
 * difference. Message bytes flow through Sha256::add into a 64-byte block, which compress folds
 * into eight running words each time it fills; finish pads the tail through the same add and then
 * reads the words out. hmacSha256 takes that path twice, feeding the inner digest to the outer
 * hash. A Sha256 object serves one message, since finish leaves the padding mixed into its state.
 */
#include "net/hmac_sha256.h"

#include <cstring>

namespace {

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr size_t BLOCK = 64;

// n must stay within 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
uint32_t rotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The running hash over whole blocks, and the bytes of the block not yet full.
class Sha256 {
public:
    // A message may be split over calls at any point with the same digest, because a part-filled
    // block carries over. filled_ is below 64 between calls, so the next byte has room.
    void add(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            block_[filled_++] = data[i];
            if (filled_ == BLOCK) {
                compress();
                filled_ = 0;
            }
        }
        bytes_ += size;
    }

    Sha256Digest finish() {
        // Taken before the padding, because add counts padding bytes in bytes_ too.
        const uint64_t bits = bytes_ * 8;
        const uint8_t one = 0x80, zero = 0;
        // For a 3-byte message the marker brings filled_ to 4, 52 zeros bring it to 56, and the 8
        // length bytes complete one block. With 60 bytes the marker lands past the length's place,
        // so the zeros fill that block, compress it and run on to byte 56 of a second.
        add(&one, 1);
        while (filled_ != BLOCK - 8) add(&zero, 1);
        uint8_t length[8];
        for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        add(length, 8);
        Sha256Digest out;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
        return out;
    }

private:
    void compress() {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{block_[4 * i]} << 24 | uint32_t{block_[4 * i + 1]} << 16 |
                   uint32_t{block_[4 * i + 2]} << 8 | uint32_t{block_[4 * i + 3]};
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25)) +
                                ((e & f) ^ (~e & g)) + ROUND_CONSTANTS[i] + w[i];
            const uint32_t t2 = (rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22)) +
                                ((a & b) ^ (a & c) ^ (b & c));
            // The shift goes from h down to a so that each variable takes its neighbour's old
            // value; t1 and t2 were computed first because they read the values overwritten here.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[BLOCK] = {};
    size_t filled_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace

Sha256Digest sha256(const uint8_t* data, size_t size) {
    Sha256 hash;
    hash.add(data, size);
    return hash.finish();
}

Sha256Digest hmacSha256(const uint8_t* key, size_t keySize, const uint8_t* message, size_t messageSize) {
    uint8_t block[BLOCK] = {};
    if (keySize > BLOCK) {
        const Sha256Digest hashed = sha256(key, keySize);
        std::memcpy(block, hashed.data(), hashed.size());
    } else if (keySize > 0) {
        // A shorter key keeps the zeros after it up to 64 bytes. The size test keeps an empty key,
        // whose pointer may be null, away from memcpy.
        std::memcpy(block, key, keySize);
    }
    uint8_t pad[BLOCK];
    for (size_t i = 0; i < BLOCK; ++i) pad[i] = block[i] ^ 0x36;
    Sha256 inner;
    inner.add(pad, BLOCK);
    inner.add(message, messageSize);
    const Sha256Digest innerDigest = inner.finish();
    for (size_t i = 0; i < BLOCK; ++i) pad[i] = block[i] ^ 0x5c;
    Sha256 outer;
    outer.add(pad, BLOCK);
    outer.add(innerDigest.data(), innerDigest.size());
    return outer.finish();
}

bool equalInConstantTime(const uint8_t* a, const uint8_t* b, size_t size) {
    // Gathers the differing bits of all positions, so the loop has no early exit; with size 0 the
    // result is true.
    uint8_t difference = 0;
    for (size_t i = 0; i < size; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}
