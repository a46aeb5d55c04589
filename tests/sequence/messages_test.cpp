/*
 * Converts the readable UTF-8 text of each message with iconv and requires the stored bytes to be
 * the same.
 */
#include "sequence/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace {

std::string toCp932(const char* utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP932 converter>";
    // CP932 needs no more than two bytes per character, so the buffer is large enough. iconv
    // counts `ol` down as it writes, and what is left of it is cut off at the end.
    std::string in(utf8), out(in.size() * 2 + 8, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<conversion failed>";
    out.resize(out.size() - ol);
    return out;
}

TEST(Messages, BytesAreTheCp932FormOfTheReadableText) {
    for (const msg::Entry& e : msg::kAll) {
        EXPECT_EQ(toCp932(e.utf8), std::string(e.cp932)) << e.name;
    }
}

TEST(Messages, KnownBytes) {
    // "テンポ" and the trailing " :" of the tempo question, written out by hand.
    EXPECT_EQ(0, std::memcmp(msg::kAskTempo, "\x83\x65\x83\x93\x83\x7c", 6));
    std::string ask(msg::kAskTempo);
    EXPECT_EQ(" :", ask.substr(ask.size() - 2));
}

}  // namespace
