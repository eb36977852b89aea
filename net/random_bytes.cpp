/*
 * Fills a buffer from getentropy piece by piece: 600 bytes take calls of 256, 256 and 88.
 */
#include "net/random_bytes.h"

#include <sys/random.h>

bool systemRandomBytes(uint8_t* out, size_t size) {
    // getentropy gives at most 256 bytes a call.
    constexpr size_t MOST = 256;
    for (size_t done = 0; done < size;) {
        const size_t part = size - done < MOST ? size - done : MOST;
        if (getentropy(out + done, part) != 0) return false;
        done += part;
    }
    return true;
}
