// Lyric clean-up and lookup on arbitrary text: never crashes, hangs or breaks its promises
// (every note sings at least one piece, a split note's pieces fill the note exactly).
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "import/lyric_cleanup.h"
#include "import/lyric_mapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One lyric per line; an empty line is a note without a lyric, "-" a continuation.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<koe_import::ScoreNote> notes;
    size_t from = 0;
    while (from <= text.size() && notes.size() < 64) {
        const size_t end = std::min(text.find('\n', from), text.size());
        koe_import::ScoreNote n;
        n.start = static_cast<double>(notes.size());
        n.end = n.start + (notes.size() % 3 == 2 ? 0.5 : 1.0);  // some rests between notes
        const std::string lyric = text.substr(from, end - from);
        n.lyricKind = lyric.empty() ? koe_import::LyricKind::None
                      : lyric == "-" ? koe_import::LyricKind::Extend
                                     : koe_import::LyricKind::Syllable;
        n.lyric = lyric;
        notes.push_back(n);
        (void)koe_import::cleanLyric(lyric);
        from = end + 1;
    }
    koe_import::VoicebankNames table;
    table.names = {"あ", "か", "お", "ん", "きゃ", "ka", "a", "オ", "ン", "ta"};
    table.firstVowel = "あ";
    const koe_import::VoicebankNames* const tables[] = {&table, nullptr};
    for (const koe_import::VoicebankNames* names : tables) {
        const koe_import::LyricAssignment a = koe_import::assignLyrics(notes, names, "");
        if (a.lyrics.size() != notes.size() || a.splits.size() != notes.size()) __builtin_trap();
        for (const auto& pieces : a.splits) {
            if (pieces.size() == 1) __builtin_trap();
            for (int64_t length : {1, 7, 480, 100000}) {
                const std::vector<int64_t> lengths = koe_import::pieceLengths(pieces, length, 960.0);
                int64_t sum = 0;
                for (int64_t l : lengths) {
                    if (l < 0) __builtin_trap();
                    sum += l;
                }
                if (!pieces.empty() && sum != length) __builtin_trap();
            }
        }
    }
    return 0;
}
