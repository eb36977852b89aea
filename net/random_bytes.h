// Random bytes from the operating system, for the secret and the challenges
// of a match (net/session.h): getentropy, which is getrandom on Linux and the
// browser's crypto.getRandomValues in the page's build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Fills out[0..size) and says true; false (and out left as it may be) when
// the system gives none: the caller must not go on with guessable bytes.
using RandomBytes = std::function<bool(uint8_t* out, size_t size)>;
bool systemRandomBytes(uint8_t* out, size_t size);
