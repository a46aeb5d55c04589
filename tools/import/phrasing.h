#pragma once
// The phrasing a singer reads around the notes: grace notes timed as MuseScore 3 plays
// them, a breath taken from the note before a breath mark, and the dynamics curve that
// marks and hairpins draw. The readers call the first and the last; the importer takes
// the breaths, once the song's tempo is known.

#include <cstdint>
#include <optional>
#include <vector>

#include "import/score.h"
#include "import/sequence_writer.h"
#include "import/timeline.h"

namespace koe_import {

// ---- Grace notes ----

// One grace chord as written.
struct GraceChord {
    bool acciaccatura = false;    // a slashed eighth (MuseScore's only short, fixed-time kind;
                                  // a slash on another value is played as an appoggiatura)
    double stealPrevious = -1.0;  // steal-time-previous in percent, or -1 when not given
    double stealFollowing = -1.0; // steal-time-following in percent, or -1 when not given
};

struct Span {
    double start = 0.0;  // quarter notes
    double end = 0.0;
};

struct GraceLayout {
    std::vector<Span> before;  // one per grace chord before the main chord, in written order
    Span main;                 // what is left of the main chord
    std::vector<Span> after;   // one per grace chord after it
};

// Times the grace chords around one main chord that starts at `start` and lasts
// `duration` quarter notes as written (`dots` dots, so 1 is a dotted value), at `bpm`
// quarter notes per minute. `previous` is the length of the note or rest that ends where
// the main chord starts (0 when there is none), from which steal-time-previous takes.
//
// As MuseScore 3.2 plays them (measured on its MIDI export; the fixtures' README):
// - acciaccaturas first: each takes 65 ms, together at most half the main chord, on the
//   beat;
// - else the grace chords before and after share half the main chord (the undotted
//   value of a dotted one) equally; with an acciaccatura first, the graces after share
//   that half alone;
// - shares are whole thousandths of the main chord, cut down, as MuseScore's are.
// When a grace chord before the main chord carries steal-time-previous, it takes that
// share of `previous` before the beat; steal-time-following, that share of the main
// chord; the others in its group keep MuseScore's share. Those before the beat together
// take at most half of `previous`, those on the beat at most half the main chord (scaled
// down to fit). A grace chord after the main chord with steal-time-previous takes that
// share of the main chord (all after it together at most half). Spans follow each other
// without gaps; `main` may be empty only when the graces leave it nothing.
GraceLayout layOutGraceNotes(double start, double duration, int dots, double bpm,
                             const std::vector<GraceChord>& before, const std::vector<GraceChord>& after,
                             double previous);

// ---- Breaths ----

// Shortens every note with `breathAfter` so that a breath fits before the next note:
// `breathSeconds` of the song as it is sung (its sequence tempo `sequenceTempo`, which
// scales the score's `tempi`), or by default the shorter of a sixteenth note at the tempo
// in force at the note's end and 150 ms. A rest after the note counts towards the breath;
// a note never loses more than half its length, and the last note keeps its length.
// `notes` ascending and monophonic (score.h); `tempi` as Score::tempi.
void takeBreaths(std::vector<ScoreNote>& notes, const std::vector<TempoChange>& tempi, double sequenceTempo,
                 std::optional<double> breathSeconds);

// ---- Dynamics ----

struct DynamicsMark {
    double at = 0.0;  // quarter notes
    int level = 64;   // 0 .. 127
};

struct Hairpin {
    double start = 0.0;       // quarter notes
    double end = -1.0;        // where its stop is; below `start`: it has none
    bool crescendo = true;    // false: diminuendo
};

// The level of the song as marks and hairpins draw it, 64 before the first mark: each
// mark holds from its place; a hairpin ramps from the level in force where it starts to
// the level of the next mark after its start (before the next hairpin starts), reached
// at its stop or at that mark, whichever comes first. When no such mark follows, or it
// goes the other way, the ramp climbs or falls one rung of the marks' ladder instead
// (pppppp 5, ppppp 8, pppp 12, ppp 16, pp 33, p 49, mp 64, mf 80, f 96, ff 112, fff 126,
// ffff 127; 0 below the lowest), reached at its stop (without one: at the next mark, else
// at `scoreEnd`). A hairpin that starts inside another's ramp ends that ramp there. Empty when there
// is no hairpin: the song then keeps its notes' dynamics alone.
std::vector<DynamicsRamp> dynamicsCurve(std::vector<DynamicsMark> marks, std::vector<Hairpin> hairpins,
                                        double scoreEnd);

// The level at `at` (quarter notes): on `curve` when it is not empty, else the last of
// `marks` (ascending) at or before `at`, else 64.
int dynamicsAt(const std::vector<DynamicsRamp>& curve, const std::vector<DynamicsMark>& marks, double at);

// The points of `curve` in the song's clocks: a step is one point; a ramp one point for
// each level it passes, no closer than 10 clocks (about a hundredth of a second at 120
// beats per minute), so it rises in even steps from its start to its end. Repeated values
// are left out (the curve starts at 64), a point later at the same clock wins, and
// points after `lastClock` (the song's end) are dropped.
std::vector<CurvePoint> curvePoints(const std::vector<DynamicsRamp>& curve, const Timeline& timeline,
                                    int64_t lastClock);

}  // namespace koe_import
