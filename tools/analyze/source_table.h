#pragma once
// A voicebank table as voicebanks ship it: one line per alias, several aliases possibly
// cutting one recording into syllables. Read as bytes (UTF-8 or code page 932 alike; the
// bytes that structure a line, "." "=" "," "/", never occur inside a character of either),
// with fractional milliseconds kept.

#include <string>
#include <vector>

namespace analysis {

struct SourceLine {
    int number = 0;          // 1-based line number in the file
    std::string text;        // the line without its line end
    std::string lineEnd;     // "\r\n", "\n" or "" (the last line)
    std::string name;        // text before the first "."; the recording is name + ".wav"
    std::string alias;       // text after the first "=" up to the next ","; empty without "="
    // Milliseconds. offset: start of the segment in the recording; blank >= 0: length cut
    // from the recording's end, < 0: minus the segment's length from the offset.
    double offset = 0.0, consonant = 0.0, blank = 0.0, preUtterance = 0.0, overlap = 0.0;
};

// The lines of a table's bytes, in order, each line once (a last line without a line
// end included, an empty text after the final line end not). A UTF-8 byte-order mark at
// the start is dropped. The five numbers follow the comma-separated fields after the
// alias, read like the renderer reads them but with their fractions; missing trailing
// fields repeat the last number.
std::vector<SourceLine> parseSourceTable(const std::string& bytes);

// Whether `name` can become a file name inside the output directory: not empty, no NUL
// byte, no "/", and not "." or "..". False with the reason in *why.
bool isSafeSampleName(const std::string& name, std::string* why);

}  // namespace analysis
