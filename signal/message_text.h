#pragma once
// Names and lyrics inside messages: a terminal takes control bytes (ESC sequences, a
// carriage return, a backspace) as commands, so a message shows them escaped instead.

#include <string>
#include <string_view>

// `text` with every control byte (0x00-0x1F and 0x7F) written as "\xNN" (two lower-case
// hex digits) and every other byte unchanged, backslashes included (one can be the second
// byte of a code page 932 character), so UTF-8 and code page 932 text stays readable. With
// keepLineEnds, '\n' stays as it is (text of several message lines); otherwise it is
// escaped too (one name or lyric).
std::string spEscapeControls(std::string_view text, bool keepLineEnds = false);
