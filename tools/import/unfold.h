#pragma once
// The play order of a score's measures: repeats (with a number of times), voltas, da capo,
// dal segno, segno, coda, fine and "to coda", unfolded the way MuseScore 3 plays them.
//
// The rules, in the order they apply while the measures are walked:
// - Repeats. A backward repeat sends the music back to the nearest forward repeat at or
//   before it (the first measure when there is none), `times` − 1 times in all (default
//   twice through). Each backward repeat keeps its own count for the whole walk, so an
//   inner repeat met again while an outer one replays is not repeated again.
// - Passes. A forward repeat reached in the course of the music starts pass 1; every jump
//   back to it adds one. A volta (ending) is played on the passes its numbers list and
//   skipped on the others (the walk goes on after it, maybe into the next volta).
// - Jumps. D.C. goes back to the first measure, D.S. to the segno, at the end of the
//   measure holding the mark, and only once each. A jump inside a repeated passage waits
//   for the passage's last pass. A jump whose segno, fine, "to coda" or coda is missing
//   is not taken. After a jump no repeat is played, and of each run of voltas only the
//   last; "al Fine" stops at the end of the measure holding Fine; "al Coda" goes on from
//   the coda after the measure holding "To Coda", and from there repeats count again.
//   Fine and "to coda" mean nothing before a jump. A jump known only from a MusicXML sound
//   attribute goes as far as the marks of the score allow (MeasureMarks::jumpBySound).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace koe_import {

enum class JumpKind {
    None,
    DaCapo,          // back to the first measure, on to the end
    DaCapoAlFine,    // back to the first measure, on to Fine
    DaCapoAlCoda,    // back to the first measure, to "To Coda", then the coda
    DalSegno,        // back to the segno, on to the end
    DalSegnoAlFine,
    DalSegnoAlCoda,
};

// The repeat marks of one measure (gathered over all parts of a score).
struct MeasureMarks {
    std::string number;        // as written, for messages
    bool repeatForward = false;
    int repeatTimes = 0;       // a backward repeat at its end: times the passage is played;
                               // 0: no backward repeat
    std::vector<int> volta;    // the numbers of a volta that starts here (empty: none)
    bool voltaEnd = false;     // a volta ends with this measure (stop or discontinue)
    bool segno = false;
    bool coda = false;
    bool fine = false;
    bool toCoda = false;
    JumpKind jump = JumpKind::None;
    bool jumpBySound = false;  // the jump was read from MusicXML's sound dacapo or dalsegno
                               // alone (no words naming it): it goes on to Fine when the
                               // score has one, else to "To Coda" and the coda when it has
                               // both, else to the end
};

// One measure as played: its index in the written order and which playing of that
// measure it is (1 for the first time it sounds, 2 for the second...).
struct PlayedMeasure {
    size_t measure = 0;
    int pass = 1;
};

// The play order of `measures`. Throws ImportError when it would hold more than
// `maxPlayed` measures, or take more than 5·10⁷ steps (a jump in every one of thousands
// of measures). The same marks always give the same order; without any mark it
// is every measure once, in order.
std::vector<PlayedMeasure> unfoldMeasures(const std::vector<MeasureMarks>& measures, size_t maxPlayed);

// What the words of a direction say for the play order: a jump ("D.C.", "Da Capo al
// Fine", "D.S. al Coda", "dal segno"...), Fine or "To Coda". Case, blanks and full stops
// are ignored; anything else in the words makes them no mark. Sets at most one of the
// outputs and returns whether it did.
bool readFlowWords(std::string_view words, JumpKind* jump, bool* fine, bool* toCoda);

// The verse each played note sings, for a score whose notes carry numbered verses.
// Pass k of a measure sings verse firstVerse + k - 1. Where a played measure has lyrics
// but none of that verse, and no melisma of that verse runs into it, it falls back as a
// singer would: to the highest verse below it the measure has (a refrain written once
// gives verse 1). Without a verse below, the notes keep the verse sought (they have no
// lyric of it: a melisma). A fallback in a measure with more than one verse is a verse
// that runs out: one warning per run of such measures, with the first measure's number,
// is added to `warnings`.
struct PlayedNoteVerses {
    size_t played = 0;        // index into the play order (ascending over the notes)
    std::vector<int> verses;  // verse numbers with a lyric on this note, ascending
    std::vector<int> held;    // verses whose lyric here starts or goes on with an extender
    bool stopsHolds = false;  // a rest comes before this note (it ends every extender)
};
std::vector<int> versesToSing(const std::vector<PlayedMeasure>& order, const std::vector<MeasureMarks>& measures,
                              const std::vector<PlayedNoteVerses>& notes, int firstVerse,
                              std::vector<std::string>* warnings);

// Volta numbers as MusicXML writes them: "1", "1, 2", "1 2", "1-3" (ascending, without
// repeats); empty when none can be read. Numbers above 100 are not read.
std::vector<int> parseVoltaNumbers(std::string_view text);

}  // namespace koe_import
