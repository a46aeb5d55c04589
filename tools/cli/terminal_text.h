#pragma once
// Messages shown on a UTF-8 terminal: names written in code page 932 (voicebank tables
// usually are) are converted line by line, so that they read instead of showing as
// mojibake. Files, pipes and other terminals get the bytes as they are.

#include <ostream>

namespace koecli {

// True when `fd` is a terminal and the locale the environment names (LC_ALL, else
// LC_CTYPE, else LANG: the first that is set and not empty) is UTF-8.
bool isUtf8Terminal(int fd);

// The stream for the program's messages: standard error itself, or, when standard error
// is a UTF-8 terminal, a stream into it that writes each line through textAsUtf8
// (sequence/text_encoding.h) when it is not valid UTF-8 already.
std::ostream& messageStream();

// A stream that writes each line it is given into `out`, converted by textAsUtf8 (exposed
// for tests). A last line without a line end is written when the stream is flushed.
class Utf8Lines : public std::ostream {
public:
    explicit Utf8Lines(std::ostream& out);
    ~Utf8Lines() override;

private:
    class Buffer;
    Buffer* buffer_;
};

}  // namespace koecli
