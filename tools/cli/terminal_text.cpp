/*
 * Passes text to another stream a line at a time, so that each line is converted to UTF-8 as a
 * unit. Characters put into Utf8Lines collect in its Buffer until a line end, a flush or
 * destruction sends them on through textAsUtf8. messageStream uses this for a UTF-8 terminal and
 * otherwise hands out std::cerr itself.
 */
#include "cli/terminal_text.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include "sequence/text_encoding.h"

namespace koecli {

class Utf8Lines::Buffer : public std::streambuf {
public:
    explicit Buffer(std::ostream& out) : out_(out) {}
    ~Buffer() override { flushLine(); }

protected:
    // No put area is ever set, so each character arrives here.
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        line_.push_back(traits_type::to_char_type(ch));
        if (ch == '\n') flushLine();
        return ch;
    }
    int sync() override {
        flushLine();
        out_.flush();
        return out_ ? 0 : -1;
    }

private:
    void flushLine() {
        if (line_.empty()) return;
        out_ << textAsUtf8(line_);
        line_.clear();
    }

    std::ostream& out_;
    std::string line_;
};

// The base starts without a buffer, and so in a failed state, because buffer_ is not built yet;
// rdbuf(buffer_) clears that state.
Utf8Lines::Utf8Lines(std::ostream& out) : std::ostream(nullptr), buffer_(new Buffer(out)) { rdbuf(buffer_); }

Utf8Lines::~Utf8Lines() {
    rdbuf(nullptr);
    delete buffer_;
}

bool isUtf8Terminal(int fd) {
    if (isatty(fd) != 1) return false;
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable with a value decides, even against UTF-8: LC_ALL=C with
        // LANG=en_US.UTF-8 gives false.
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) return false;
    std::string text(locale);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

std::ostream& messageStream() {
    if (!isUtf8Terminal(STDERR_FILENO)) return std::cerr;
    // Made once, never destroyed: messages may come from exit handlers.
    static Utf8Lines* converted = new Utf8Lines(std::cerr);
    return *converted;
}

}  // namespace koecli
