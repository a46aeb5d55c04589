#include "sequence/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

TEST(GuessEncoding, TellsUtf8FromCodePage932) {
    struct Case {
        std::string text;
        TextEncoding expected;
    };
    const Case cases[] = {
        {"", TextEncoding::Ascii},
        {"ka", TextEncoding::Ascii},
        {"\xe3\x81\x82", TextEncoding::Utf8},                  // あ in UTF-8
        {"a\xe3\x81\x8b\xf0\x9f\x8e\xb5", TextEncoding::Utf8},  // a, か, a four-byte character
        {"\x82\xa0", TextEncoding::Other},                      // あ in code page 932
        {"\x83\x4a", TextEncoding::Other},                      // カ in code page 932
        {"\xb1", TextEncoding::Other},                          // half-width ｱ in code page 932
        {"\xe3\x81", TextEncoding::Other},                      // cut short
        {"\xc0\xaf", TextEncoding::Other},                      // overlong "/"
        {"\xed\xa0\x80", TextEncoding::Other},                  // a surrogate
        {"\xf4\x90\x80\x80", TextEncoding::Other},              // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(guessEncoding(c.text), c.expected);
    }
}
