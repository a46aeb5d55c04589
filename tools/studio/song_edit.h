#pragma once
// Edits of a koe sequence file's text, line by line, leaving every other byte as it was
// (line ends included), so that an untouched song keeps the bytes it was imported with.

#include <string>

namespace koe_studio {

// Sets `key`=`value` in the note block [ID#id]: the block's first line "key=..." is
// replaced, or the line is added at the end of the block when it has none. False, with
// the text unchanged, when the song has no such block.
bool setNoteValue(std::string* song, int id, const std::string& key, const std::string& value);

// The value of `key` in the note block [ID#id]; empty when the block or the key is missing.
std::string noteValue(const std::string& song, int id, const std::string& key);

// Replaces the line after the section header `[section]` (the [Tempo] and [oto.ini]
// sections hold one line each). False, text unchanged, when the song has no such section.
bool setSectionLine(std::string* song, const std::string& section, const std::string& line);

// Adds `semitones` to every note's Note#, keeping each within 0 .. 127. Returns how many
// notes were moved.
int transposeSong(std::string* song, int semitones);

}  // namespace koe_studio
