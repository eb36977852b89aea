// bitCast: the bits of one trivially copyable value read as another type of
// the same size, usable in constant expressions. std::bit_cast where the
// standard library has it; the compiler's builtin, which std::bit_cast is
// made of, where it does not (some libc++ releases, emscripten's among them).
#pragma once

#include <version>

#if defined(__cpp_lib_bit_cast)
#include <bit>
#endif

template <class To, class From>
constexpr To bitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bitCast keeps the size");
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}
