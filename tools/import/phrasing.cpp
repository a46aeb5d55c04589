#include "import/phrasing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace koe_import {

namespace {

// MuseScore 3 plays an acciaccatura for this long, whatever the tempo (milliseconds).
constexpr double kAcciaccaturaMs = 65.0;
// MuseScore's unit of a grace note's share: thousandths of the main chord.
constexpr int kPerMille = 1000;
// Grace notes together play in at most this share of the main chord (thousandths), and
// steal-time graces in at most half of the note they take from.
constexpr int kHalfPerMille = 500;
constexpr double kMaxStolenShare = 0.5;
// The default breath: a sixteenth note (quarter notes), or this long when that is longer
// (seconds).
constexpr double kBreathQuarters = 0.25;
constexpr double kBreathSeconds = 0.150;
// Tempo of a score before its first tempo mark, beats per minute.
constexpr double kDefaultTempo = 120.0;
// Positions closer than this (quarter notes) are one instant.
constexpr double kSameInstant = 1e-9;
// Levels of the dynamics marks from pppppp to ffff (MIDI velocity), the ladder a
// hairpin without a target climbs one rung of; below the lowest rung lies 0.
constexpr int kLadder[] = {5, 8, 12, 16, 33, 49, 64, 80, 96, 112, 126, 127};
// Level before the first mark, and koe's neutral curve value.
constexpr int kNeutralLevel = 64;
// Closest two points of a ramp may be, clocks (480 to a quarter note): about 10 ms at
// 120 beats per minute, a few of koe's frames, so a ramp is smooth without a point on
// every frame.
constexpr int64_t kRampPointSpacing = 10;

int ladderStep(int level, bool up) {
    if (up) {
        for (int rung : kLadder) {
            if (rung > level) return rung;
        }
        return 127;
    }
    for (auto it = std::rbegin(kLadder); it != std::rend(kLadder); ++it) {
        if (*it < level) return *it;
    }
    return 0;
}


double levelOn(const DynamicsRamp& r, double at) {
    if (at >= r.end || r.end - r.start < kSameInstant) return r.to;
    if (at <= r.start) return r.from;
    return r.from + (r.to - r.from) * (at - r.start) / (r.end - r.start);
}

}  // namespace

GraceLayout layOutGraceNotes(double start, double duration, int dots, double bpm,
                             const std::vector<GraceChord>& before, const std::vector<GraceChord>& after,
                             double previous) {
    const int nb = static_cast<int>(before.size());
    const int na = static_cast<int>(after.size());
    // The share the graces play in: half the main chord, or its undotted value.
    int share = kHalfPerMille;
    if (dots > 0) share = static_cast<int>(std::lround(kPerMille / (2.0 - std::pow(0.5, std::min(dots, 8)))));
    const bool acciaccatura = nb > 0 && before.front().acciaccatura;
    int beforeEach = 0;  // thousandths of the main chord per grace chord before it
    int afterEach = 0;
    int onset = 0;       // where the main chord starts to sound, thousandths
    if (acciaccatura) {
        const double chordMs = duration * 60000.0 / bpm;
        const double wanted = kAcciaccaturaMs * nb / chordMs * kPerMille;
        onset = wanted >= kHalfPerMille ? kHalfPerMille : static_cast<int>(wanted);
        beforeEach = onset / nb;
        if (na > 0) afterEach = share / na;
    } else if (nb + na > 0) {
        beforeEach = afterEach = share / (nb + na);
        onset = nb * beforeEach;
    }
    auto at = [&](double perMille) { return start + duration * perMille / kPerMille; };

    GraceLayout out;
    const bool steals = std::any_of(before.begin(), before.end(), [](const GraceChord& g) {
        return g.stealPrevious >= 0.0 || g.stealFollowing >= 0.0;
    });
    if (!steals) {
        for (int k = 0; k < nb; ++k) out.before.push_back({at(k * beforeEach), at(k + 1 == nb ? onset : (k + 1) * beforeEach)});
        out.main.start = at(onset);
    } else {
        // Each grace chord its own share: of the note before (before the beat) or of the
        // main chord (on it); those without an attribute as MuseScore would play them.
        std::vector<double> lengths;
        std::vector<bool> early;
        double early_total = 0.0, late_total = 0.0;
        for (const GraceChord& g : before) {
            const bool e = g.stealPrevious >= 0.0;
            const double length = e ? std::clamp(g.stealPrevious, 0.0, 100.0) / 100.0 * previous
                                  : g.stealFollowing >= 0.0 ? std::clamp(g.stealFollowing, 0.0, 100.0) / 100.0 * duration
                                                            : duration * beforeEach / kPerMille;
            lengths.push_back(length);
            early.push_back(e);
            (e ? early_total : late_total) += length;
        }
        const double earlyScale = early_total > kMaxStolenShare * previous ? kMaxStolenShare * previous / early_total : 1.0;
        const double lateScale = late_total > kMaxStolenShare * duration ? kMaxStolenShare * duration / late_total : 1.0;
        double t = start - early_total * earlyScale;
        for (size_t k = 0; k < lengths.size(); ++k) {
            const double next = t + lengths[k] * (early[k] ? earlyScale : lateScale);
            out.before.push_back({t, next});
            t = next;
        }
        out.main.start = t;
    }

    // The graces after the main chord end where it ends as written.
    const double end = start + duration;
    std::vector<double> lengths;
    double total = 0.0;
    bool afterSteals = false;
    for (const GraceChord& g : after) {
        afterSteals = afterSteals || g.stealPrevious >= 0.0;
        lengths.push_back(g.stealPrevious >= 0.0 ? std::clamp(g.stealPrevious, 0.0, 100.0) / 100.0 * duration
                                                 : duration * afterEach / kPerMille);
        total += lengths.back();
    }
    double scale = afterSteals && total > kMaxStolenShare * duration ? kMaxStolenShare * duration / total : 1.0;
    if (end - total * scale < out.main.start) scale = total > 0.0 ? (end - out.main.start) / total : 1.0;
    double t = end - total * scale;
    out.main.end = t;
    for (double length : lengths) {
        out.after.push_back({t, t + length * scale});
        t += length * scale;
    }
    if (!out.after.empty()) out.after.back().end = end;
    return out;
}

void takeBreaths(std::vector<ScoreNote>& notes, const std::vector<TempoChange>& tempi, double sequenceTempo,
                 std::optional<double> breathSeconds) {
    const double first = tempi.empty() ? kDefaultTempo : tempi.front().bpm;
    size_t tempo = 0;  // the first change after the tempo in force
    double bpm = kDefaultTempo;
    for (size_t i = 0; i + 1 < notes.size(); ++i) {
        ScoreNote& n = notes[i];
        if (!n.breathAfter) continue;
        // The tempo in force just before the note's end (one ending on a change ends in
        // the old tempo), and the seconds a quarter note lasts there as sung.
        while (tempo < tempi.size() && tempi[tempo].at < n.end - kSameInstant) bpm = tempi[tempo++].bpm;
        const double quarterSeconds = 60.0 / bpm * first / sequenceTempo;
        const double breath = breathSeconds ? *breathSeconds / quarterSeconds
                                            : std::min(kBreathQuarters, kBreathSeconds / quarterSeconds);
        const double gap = notes[i + 1].start - n.end;
        n.end -= std::clamp(breath - gap, 0.0, (n.end - n.start) / 2);
    }
}

std::vector<DynamicsRamp> dynamicsCurve(std::vector<DynamicsMark> marks, std::vector<Hairpin> hairpins,
                                        double scoreEnd) {
    if (hairpins.empty()) return {};
    auto byPlace = [](const auto& a, const auto& b) { return a.at < b.at; };
    std::stable_sort(marks.begin(), marks.end(), byPlace);
    std::stable_sort(hairpins.begin(), hairpins.end(),
                     [](const Hairpin& a, const Hairpin& b) { return a.start < b.start; });
    std::vector<DynamicsRamp> out;
    int level = kNeutralLevel;
    size_t m = 0;
    for (size_t h = 0; h < hairpins.size(); ++h) {
        const Hairpin& pin = hairpins[h];
        if (!out.empty() && out.back().end > pin.start) {  // starts inside the last ramp
            level = static_cast<int>(std::lround(levelOn(out.back(), pin.start)));
            out.back().end = std::max(out.back().start, pin.start);
            out.back().to = level;
        }
        for (; m < marks.size() && marks[m].at <= pin.start + kSameInstant; ++m) {
            out.push_back({marks[m].at, marks[m].at, marks[m].level, marks[m].level});
            level = marks[m].level;
        }
        // The next mark is this hairpin's target when it comes before the next hairpin.
        const double reach = h + 1 < hairpins.size() ? hairpins[h + 1].start + kSameInstant : INFINITY;
        const DynamicsMark* next = m < marks.size() && marks[m].at <= reach ? &marks[m] : nullptr;
        double end = pin.end >= pin.start ? pin.end : next ? next->at : scoreEnd;
        if (next && next->at < end) end = next->at;
        end = std::max(end, pin.start);
        const bool towards = next && (pin.crescendo ? next->level > level : next->level < level);
        const int target = towards ? next->level : ladderStep(level, pin.crescendo);
        out.push_back({pin.start, end, level, target});
        level = target;
    }
    for (; m < marks.size(); ++m) out.push_back({marks[m].at, marks[m].at, marks[m].level, marks[m].level});
    return out;
}

int dynamicsAt(const std::vector<DynamicsRamp>& curve, const std::vector<DynamicsMark>& marks, double at) {
    if (curve.empty()) {
        auto it = std::upper_bound(marks.begin(), marks.end(), at + kSameInstant,
                                   [](double a, const DynamicsMark& m) { return a < m.at; });
        return it == marks.begin() ? kNeutralLevel : std::prev(it)->level;
    }
    auto it = std::upper_bound(curve.begin(), curve.end(), at + kSameInstant,
                               [](double a, const DynamicsRamp& r) { return a < r.start; });
    if (it == curve.begin()) return kNeutralLevel;
    return static_cast<int>(std::lround(levelOn(*std::prev(it), at)));
}

std::vector<CurvePoint> curvePoints(const std::vector<DynamicsRamp>& curve, const Timeline& timeline,
                                    int64_t lastClock) {
    std::vector<CurvePoint> out;
    auto add = [&](int64_t clock, int value) {
        if (clock > lastClock) return;
        while (!out.empty() && out.back().clock >= clock) out.pop_back();
        if (value == (out.empty() ? kNeutralLevel : out.back().value)) return;
        out.push_back({clock, value});
    };
    for (const DynamicsRamp& r : curve) {
        const int64_t c0 = timeline.clock(r.start);
        const int64_t c1 = timeline.clock(r.end);
        if (c0 > lastClock) break;
        const int64_t steps = std::min<int64_t>(std::abs(r.to - r.from), (c1 - c0) / kRampPointSpacing);
        if (steps < 1) {
            if (c1 > c0) add(c0, r.from);
            add(c1, r.to);
            continue;
        }
        for (int64_t i = 0; i <= steps; ++i) {
            const double f = static_cast<double>(i) / static_cast<double>(steps);
            const double c = i == steps ? static_cast<double>(c1) : static_cast<double>(c0) + static_cast<double>(c1 - c0) * f;
            if (c > static_cast<double>(lastClock)) break;
            add(static_cast<int64_t>(std::llround(c)), static_cast<int>(std::lround(r.from + (r.to - r.from) * f)));
        }
    }
    return out;
}

}  // namespace koe_import
