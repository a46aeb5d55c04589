#include "voicebank/voicebank_table.h"

#include <fstream>
#include <string_view>

#include "signal/reading_scope.h"
#include "voicebank/text_number.h"
#include "signal/input_file.h"

VoicebankTable& VoicebankTable::instance() {
    static VoicebankTable table;
    return table;
}

OtoEntry VoicebankTable::parseLine(const std::string& line) {
    OtoEntry e;
    std::string_view text(line);
    e.name = std::string(text.substr(0, text.find('.')));
    // The extension, "=" and alias up to the first comma are not used.
    std::string_view rest = text;
    if (size_t comma = text.find(','); comma != std::string_view::npos) rest = text.substr(comma + 1);
    // Each field ends at the next comma; once no comma is left, the rest stays as it is,
    // so the remaining fields repeat its number.
    for (int32_t* field : {&e.offset, &e.consonant, &e.blank, &e.preUtterance, &e.overlap}) {
        size_t comma = rest.find(',');
        *field = readInt(rest.substr(0, comma));
        if (comma != std::string_view::npos) rest = rest.substr(comma + 1);
    }
    return e;
}

bool VoicebankTable::load(std::istream& in) {
    std::deque<OtoEntry> entries;
    std::string line;
    // Every line is an entry, including the empty one after a final line end (and the one
    // line of an empty file).
    for (;;) {
        if (!readTextLine(in, line)) {
            if (in.bad()) return false;
            entries.push_back(parseLine(std::string()));
            break;
        }
        entries.push_back(parseLine(line));
        if (in.eof()) break;
    }
    entries_.swap(entries);
    index_.clear();
    index_.reserve(entries_.size());
    for (const OtoEntry& e : entries_) index_.emplace(e.name, &e);  // the first name wins
    return true;
}

bool VoicebankTable::load(const std::string& path) {
    ReadingScope reading(path);
    if (!spAdmitInput(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    return load(in);
}

const OtoEntry* VoicebankTable::find(const std::string& lyric) const {
    auto it = index_.find(lyric);
    return it == index_.end() ? nullptr : it->second;
}

void VoicebankTable::clear() {
    index_.clear();
    entries_.clear();
}

bool loadVoicebankTable(const std::string& path) { return VoicebankTable::instance().load(path); }

const OtoEntry* findVoice(const std::string& lyric) { return VoicebankTable::instance().find(lyric); }
