#pragma once
// The voicebank table (oto.ini): per recorded sample, its name and timing values. One
// table serves the whole process.

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <unordered_map>

// One line of the table. All times are integer milliseconds.
struct OtoEntry {
    std::string name;          // the line's text before its first "."; the lookup key
    int32_t offset = 0;        // start of the usable sound in the sample
    int32_t consonant = 0;     // length of the consonant part
    int32_t blank = 0;         // part at the end of the sample that is not sung
    int32_t preUtterance = 0;  // how far the sound starts before the note-on
    int32_t overlap = 0;       // how far the sound overlaps the previous note
};

class VoicebankTable {
public:
    // The process-wide table, empty at start.
    static VoicebankTable& instance();

    // Replaces the contents with the lines of the file. False, and the table unchanged,
    // when the file cannot be opened or read. Writes no message.
    bool load(const std::string& path);
    // The same from a stream of the file's bytes; false on a read error (table unchanged).
    bool load(std::istream& in);
    // The entry whose name equals `lyric` byte for byte (the first such line), or null.
    // The pointer stays valid until the next successful load or clear().
    const OtoEntry* find(const std::string& lyric) const;
    // Frees every entry.
    void clear();

    // Every entry of the last load, one per line in file order, duplicates included.
    const std::deque<OtoEntry>& entries() const { return entries_; }

    // Parses one line into an entry.
    static OtoEntry parseLine(const std::string& line);

private:
    std::deque<OtoEntry> entries_;  // owning, in creation order; addresses are stable
    std::unordered_map<std::string, const OtoEntry*> index_;
};

// Loads `path` into the process-wide table (see VoicebankTable::load).
bool loadVoicebankTable(const std::string& path);
// Looks `lyric` up in the process-wide table; null when absent.
const OtoEntry* findVoice(const std::string& lyric);
