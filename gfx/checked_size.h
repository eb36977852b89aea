// Size arithmetic on numbers that come from outside (file headers, chunk
// lengths): every product and sum that sizes a buffer or bounds a read goes
// through these, so nothing wraps. A false result means "does not fit"; the
// caller treats that exactly like any other invalid file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

// *out = a * b, or false when the product does not fit in size_t.
[[nodiscard]] inline bool checkedMul(size_t a, size_t b, size_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

// *out = a + b, or false when the sum does not fit in size_t.
[[nodiscard]] inline bool checkedAdd(size_t a, size_t b, size_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// The largest block any image of ours may take. Far above every real picture,
// far below what would make an allocation or an int pitch misbehave.
inline constexpr size_t MAX_IMAGE_BLOCK_BYTES = size_t{1} << 31;
