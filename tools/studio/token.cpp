/*
 * Draws a run's access token from the kernel's random source as hexadecimal text, and compares a
 * presented token with the expected one.
 */
#include "studio/token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace koe_studio {

bool makeToken(std::string* token, std::string* error) {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = std::string("no random bytes for the access token: ") + std::strerror(errno);
            return false;
        }
        // getrandom may return fewer bytes than asked for, so partial results add up until all 16
        // are in.
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    token->clear();
    for (unsigned char b : bytes) {
        // High half first: the byte 0x3f becomes "3f", so 16 bytes give 32 digits.
        token->push_back(kHex[b >> 4]);
        token->push_back(kHex[b & 15]);
    }
    return true;
}

bool tokensEqual(std::string_view given, std::string_view expected) {
    // Every byte of the longer text is looked at; a length difference counts as a difference.
    const size_t n = given.size() > expected.size() ? given.size() : expected.size();
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        // Differing bits are gathered, not returned at once, so the loop runs its full length
        // wherever they lie.
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

}  // namespace koe_studio
