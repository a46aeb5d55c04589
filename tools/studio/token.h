#pragma once
// The access token of a studio run: a random secret the page must present with every request.

#include <string>
#include <string_view>

namespace koe_studio {

// 32 lowercase hexadecimal digits (128 bits) from the kernel's random source (getrandom).
// False, with *error set, when the kernel gives no random bytes.
bool makeToken(std::string* token, std::string* error);

// True when `given` equals `expected`, in a time that depends on the lengths only, never on
// where the first difference lies (so that the token cannot be guessed a digit at a time).
bool tokensEqual(std::string_view given, std::string_view expected);

}  // namespace koe_studio
