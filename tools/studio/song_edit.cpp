/*
 * Changes a song held as one string by finding the byte range of a line and replacing or inserting
 * text just there. The text is first cut into Line records, whose offsets hold only until the
 * string changes, so a function makes one change and returns, or works from the last line back to
 * the first. A block is found by comparing whole lines with its header and reaches to the next
 * line that begins with '['.
 */
#include "studio/song_edit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace koe_studio {
namespace {

// One line of the text: where it starts, its length without the line end, and where the
// next line starts.
struct Line {
    size_t start, length, next;
};

std::vector<Line> linesOf(const std::string& text) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        size_t length = end - at;
        // A '\r' leaves the length but not next, so that a replaced line keeps its "\r\n". For
        // "A=1\r\nB" the records are {0, 3, 5} and {5, 1, 6}.
        if (length > 0 && text[at + length - 1] == '\r') --length;
        lines.push_back({at, length, next});
        at = next;
    }
    return lines;
}

// The line end the text uses ("\r\n" when its first line ends so, else "\n").
std::string lineEndOf(const std::string& text) {
    const size_t nl = text.find('\n');
    return nl != std::string::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::string lineText(const std::string& text, const Line& l) { return text.substr(l.start, l.length); }

// The range of lines [first, end) of the block headed `[name]` (header excluded); false
// when there is none.
bool findBlock(const std::string& text, const std::vector<Line>& lines, const std::string& name, size_t* first,
               size_t* end) {
    const std::string header = "[" + name + "]";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lineText(text, lines[i]) != header) continue;
        // A header with nothing under it gives first == end, which the callers' loops take as an
        // empty block.
        size_t j = i + 1;
        while (j < lines.size() && !(lines[j].length > 0 && text[lines[j].start] == '[')) ++j;
        *first = i + 1;
        *end = j;
        return true;
    }
    return false;
}

}  // namespace

bool setNoteValue(std::string* song, int id, const std::string& key, const std::string& value) {
    const std::vector<Line> lines = linesOf(*song);
    size_t first = 0, end = 0;
    if (!findBlock(*song, lines, "ID#" + std::to_string(id), &first, &end)) return false;
    // The "=" belongs to the prefix so that the key "Note" does not match a line "Note#=60".
    const std::string prefix = key + "=";
    for (size_t i = first; i < end; ++i) {
        if (lineText(*song, lines[i]).rfind(prefix, 0) == 0) {
            song->replace(lines[i].start, lines[i].length, prefix + value);
            return true;
        }
    }
    // No such line: after the block's last line that is not empty.
    size_t last = first;
    // Empty lines that close the block stay below the added line. With no filled line, last stays
    // at first, and lines[last - 1] is then the header itself.
    for (size_t i = first; i < end; ++i) {
        if (lines[i].length > 0) last = i + 1;
    }
    const size_t at = last > 0 ? lines[last - 1].next : 0;
    std::string added = prefix + value + lineEndOf(*song);
    // The block may end the text without a line end: "[ID#1]\nLength=5" given Note#=60 becomes
    // "[ID#1]\nLength=5\nNote#=60\n".
    if (at > 0 && (*song)[at - 1] != '\n') added = lineEndOf(*song) + added;
    song->insert(at, added);
    return true;
}

std::string noteValue(const std::string& song, int id, const std::string& key) {
    const std::vector<Line> lines = linesOf(song);
    size_t first = 0, end = 0;
    if (!findBlock(song, lines, "ID#" + std::to_string(id), &first, &end)) return "";
    const std::string prefix = key + "=";
    for (size_t i = first; i < end; ++i) {
        const std::string t = lineText(song, lines[i]);
        if (t.rfind(prefix, 0) == 0) return t.substr(prefix.size());
    }
    return "";
}

bool setSectionLine(std::string* song, const std::string& section, const std::string& line) {
    const std::vector<Line> lines = linesOf(*song);
    const std::string header = "[" + section + "]";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lineText(*song, lines[i]) != header) continue;
        if (i + 1 < lines.size()) {
            song->replace(lines[i + 1].start, lines[i + 1].length, line);
        } else {
            // The header is the text's last line here. When next equals start + length it has no
            // line end, and one is put in before the new line.
            song->insert(lines[i].next, (lines[i].next == lines[i].start + lines[i].length ? lineEndOf(*song) : "") +
                                            line + lineEndOf(*song));
        }
        return true;
    }
    return false;
}

int transposeSong(std::string* song, int semitones) {
    const std::vector<Line> lines = linesOf(*song);
    int moved = 0;
    // From the end, so that the earlier lines' offsets stay right.
    for (size_t k = lines.size(); k-- > 0;) {
        const std::string t = lineText(*song, lines[k]);
        if (t.rfind("Note#=", 0) != 0) continue;
        char* end = nullptr;
        const long n = std::strtol(t.c_str() + 6, &end, 10);
        // Skips a value that is empty or has something after the number, such as "60x".
        if (end == t.c_str() + 6 || *end != '\0') continue;
        // 125 raised by 5 gives 127, not 130.
        const long to = std::clamp(n + semitones, 0L, 127L);
        song->replace(lines[k].start, lines[k].length, "Note#=" + std::to_string(to));
        ++moved;
    }
    return moved;
}

}  // namespace koe_studio
