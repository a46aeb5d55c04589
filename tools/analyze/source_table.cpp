/*
 * Splits the bytes of a table into one record per line and judges whether a sample name is
 * acceptable. Each record keeps its text apart from its line end, so joining the two over all
 * records gives back the input, less a leading byte order mark. Blank lines are kept and numbered
 * too.
 */
#include "analyze/source_table.h"

#include "voicebank/text_number.h"

namespace analysis {

std::vector<SourceLine> parseSourceTable(const std::string& bytes) {
    std::vector<SourceLine> lines;
    size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    while (at < bytes.size()) {
        SourceLine line;
        line.number = ++number;
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            line.text = bytes.substr(at);
            at = bytes.size();
        } else {
            line.text = bytes.substr(at, end - at);
            line.lineEnd.assign(1, '\n');
            at = end + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            // The line end becomes CR LF, or a lone CR when the last line has no LF.
            line.lineEnd.insert(line.lineEnd.begin(), '\r');
        }
        const std::string& t = line.text;
        // Without a dot, find gives npos and the whole line becomes the name.
        line.name = t.substr(0, t.find('.'));
        const size_t eq = t.find('=');
        size_t fields = t.find(',');
        if (eq != std::string::npos) {
            // Searching from the equals sign keeps a comma in the file name out of the fields:
            // "a,b.wav=c,5" gives the alias "c" and an offset read from "5".
            fields = t.find(',', eq);
            line.alias = t.substr(eq + 1, fields == std::string::npos ? std::string::npos : fields - eq - 1);
        }
        std::string rest = fields == std::string::npos ? std::string() : t.substr(fields + 1);
        for (double* v : {&line.offset, &line.consonant, &line.blank, &line.preUtterance, &line.overlap}) {
            const size_t comma = rest.find(',');
            *v = readReal(rest.substr(0, comma));
            if (comma != std::string::npos) rest.erase(0, comma + 1);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool isSafeSampleName(const std::string& name, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    if (name.empty()) return refuse("the name is empty");
    if (name.find('\0') != std::string::npos) return refuse("the name holds a NUL byte");
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(at, end - at);
        // Components are checked before the plain slash test below, so "../a" is refused for its
        // dots and "a/b" for its slash.
        if (part == "." || part == "..") return refuse("the name holds a \".\" or \"..\" path component");
        at = end + 1;
    }
    if (name.find('/') != std::string::npos) return refuse("the name holds a \"/\"");
    return true;
}

}  // namespace analysis
