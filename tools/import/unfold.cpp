#include "import/unfold.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>

#include "import/import_error.h"

namespace koe_import {

namespace {

// Most times a backward repeat may ask for: far beyond any printed "play 8 times", and a
// bound on what one hostile number can make of a score.
constexpr int kMaxRepeatTimes = 100;
// Most steps the walk may take, looking ahead included: a hostile score of a jump in
// every measure would otherwise take time in the square of its measures.
constexpr size_t kMaxSteps = 50000000;
// Largest volta number read.
constexpr int kMaxVoltaNumber = 100;

struct Volta {
    size_t first = 0;
    size_t last = 0;  // inclusive
    std::vector<int> numbers;
    bool lastOfRun = true;  // no volta starts right after it
    size_t run = 0;         // voltas one after the other form a run
};

bool plays(const Volta& v, int pass) { return std::find(v.numbers.begin(), v.numbers.end(), pass) != v.numbers.end(); }

bool isUntilFine(JumpKind k) { return k == JumpKind::DaCapoAlFine || k == JumpKind::DalSegnoAlFine; }
bool isUntilCoda(JumpKind k) { return k == JumpKind::DaCapoAlCoda || k == JumpKind::DalSegnoAlCoda; }
bool isToSegno(JumpKind k) {
    return k == JumpKind::DalSegno || k == JumpKind::DalSegnoAlFine || k == JumpKind::DalSegnoAlCoda;
}

}  // namespace

std::vector<int> parseVoltaNumbers(std::string_view text) {
    std::vector<int> out;
    size_t i = 0;
    int rangeFrom = 0;
    while (i < text.size()) {
        if (text[i] >= '0' && text[i] <= '9') {
            long v = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                v = std::min<long>(v * 10 + (text[i] - '0'), kMaxVoltaNumber + 1);
                ++i;
            }
            if (v < 1 || v > kMaxVoltaNumber) return {};
            const int from = rangeFrom > 0 && rangeFrom < v ? rangeFrom + 1 : static_cast<int>(v);
            for (int n = from; n <= v; ++n) out.push_back(n);
            rangeFrom = 0;
            while (i < text.size() && (text[i] == ' ' || text[i] == '.')) ++i;
            if (i < text.size() && text[i] == '-') {
                rangeFrom = static_cast<int>(v);
                ++i;
            }
        } else if (text[i] == ',' || text[i] == ' ' || text[i] == '.' || text[i] == '\t') {
            ++i;
        } else {
            return {};
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool readFlowWords(std::string_view words, JumpKind* jump, bool* fine, bool* toCoda) {
    std::string key;
    for (char c : words) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            key += static_cast<char>(std::tolower(u));
        } else if (c != ' ' && c != '.' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    struct Word {
        std::string_view key;
        JumpKind jump;
    };
    static const Word kJumps[] = {
        {"dc", JumpKind::DaCapo},
        {"dacapo", JumpKind::DaCapo},
        {"dcalfine", JumpKind::DaCapoAlFine},
        {"dacapoalfine", JumpKind::DaCapoAlFine},
        {"dcalcoda", JumpKind::DaCapoAlCoda},
        {"dacapoalcoda", JumpKind::DaCapoAlCoda},
        {"ds", JumpKind::DalSegno},
        {"dalsegno", JumpKind::DalSegno},
        {"delsegno", JumpKind::DalSegno},
        {"dsalfine", JumpKind::DalSegnoAlFine},
        {"dalsegnoalfine", JumpKind::DalSegnoAlFine},
        {"delsegnoalfine", JumpKind::DalSegnoAlFine},
        {"dsalcoda", JumpKind::DalSegnoAlCoda},
        {"dalsegnoalcoda", JumpKind::DalSegnoAlCoda},
        {"delsegnoalcoda", JumpKind::DalSegnoAlCoda},
    };
    for (const Word& w : kJumps) {
        if (key == w.key) {
            *jump = w.jump;
            return true;
        }
    }
    if (key == "fine") {
        *fine = true;
        return true;
    }
    if (key == "tocoda") {
        *toCoda = true;
        return true;
    }
    return false;
}

std::vector<PlayedMeasure> unfoldMeasures(const std::vector<MeasureMarks>& measures, size_t maxPlayed) {
    const size_t n = measures.size();
    // Voltas: from their start to the measure that ends them, or to the measure before
    // the next volta, or to the last measure.
    std::vector<Volta> voltas;
    std::vector<size_t> voltaAt(n, SIZE_MAX);  // first measure of a volta -> index in voltas
    for (size_t i = 0; i < n; ++i) {
        if (measures[i].volta.empty()) continue;
        Volta v;
        v.first = i;
        v.last = i;
        v.numbers = measures[i].volta;
        while (!measures[v.last].voltaEnd && v.last + 1 < n && measures[v.last + 1].volta.empty()) ++v.last;
        voltaAt[i] = voltas.size();
        voltas.push_back(v);
        i = v.last;
    }
    for (size_t k = 0; k + 1 < voltas.size(); ++k) {
        voltas[k].lastOfRun = voltas[k + 1].first != voltas[k].last + 1;
        voltas[k + 1].run = voltas[k].run + (voltas[k].lastOfRun ? 1 : 0);
    }
    std::vector<bool> runPlayed(voltas.empty() ? 0 : voltas.back().run + 1, false);

    size_t firstSegno = SIZE_MAX;
    size_t firstCoda = SIZE_MAX;
    bool anyFine = false;
    bool anyToCoda = false;
    for (size_t i = 0; i < n; ++i) {
        if (measures[i].segno && firstSegno == SIZE_MAX) firstSegno = i;
        if (measures[i].coda && firstCoda == SIZE_MAX) firstCoda = i;
        anyFine |= measures[i].fine;
        anyToCoda |= measures[i].toCoda;
    }
    // A jump is taken only when what it needs is in the score.
    auto jumpPossible = [&](JumpKind k) {
        if (k == JumpKind::None) return false;
        if (isToSegno(k) && firstSegno == SIZE_MAX) return false;
        if (isUntilFine(k) && !anyFine) return false;
        if (isUntilCoda(k) && (!anyToCoda || firstCoda == SIZE_MAX)) return false;
        return true;
    };

    // A jump read from a sound attribute alone, as MusicXML means it.
    auto kindOf = [&](const MeasureMarks& m) {
        if (!m.jumpBySound) return m.jump;
        const bool segno = isToSegno(m.jump);
        if (anyFine) return segno ? JumpKind::DalSegnoAlFine : JumpKind::DaCapoAlFine;
        if (anyToCoda && firstCoda != SIZE_MAX) return segno ? JumpKind::DalSegnoAlCoda : JumpKind::DaCapoAlCoda;
        return m.jump;
    };

    std::vector<int> repeatsLeft(n, 0);
    for (size_t i = 0; i < n; ++i) repeatsLeft[i] = std::clamp(measures[i].repeatTimes, 1, kMaxRepeatTimes) - 1;
    std::vector<bool> jumpUsed(n, false);
    std::vector<int> playings(n, 0);

    auto startOfRepeat = [&](size_t end) {
        for (size_t j = end + 1; j-- > 0;) {
            if (measures[j].repeatForward) return j;
        }
        return size_t{0};
    };
    int pass = 1;
    bool jumped = false;  // after a D.C. or D.S., until the coda
    // Whether a volta sounds now: on the passes it lists; after a jump, of a run already
    // played only the last.
    auto voltaPlays = [&](const Volta& v) {
        return jumped && runPlayed[v.run] ? v.lastOfRun : plays(v, pass);
    };
    // Whether a backward repeat will still send the music back over measure `i`: one with
    // repeats left between i and the next forward repeat, in a measure that will sound.
    size_t steps = 0;
    auto step = [&] {
        if (++steps > kMaxSteps) {
            throw ImportError("the repeats and jumps are too many to unfold (read the score as written with --no-unfold)");
        }
    };
    auto willRepeatOver = [&](size_t i) {
        for (size_t j = i; j < n; ++j) {
            step();
            if (j > i && measures[j].repeatForward) return false;
            if (voltaAt[j] != SIZE_MAX && j > i && !voltaPlays(voltas[voltaAt[j]])) {
                j = voltas[voltaAt[j]].last;
                continue;
            }
            if (measures[j].repeatTimes > 0 && repeatsLeft[j] > 0) return true;
        }
        return false;
    };

    std::vector<PlayedMeasure> order;
    JumpKind active = JumpKind::None;
    size_t i = 0;
    bool arrivedByRepeat = false;
    while (i < n) {
        step();
        const MeasureMarks& m = measures[i];
        if (voltaAt[i] != SIZE_MAX) {
            const Volta& v = voltas[voltaAt[i]];
            if (!voltaPlays(v)) {
                i = v.last + 1;
                continue;
            }
            runPlayed[v.run] = true;
        }
        // A forward repeat met in the course of the music (after a jump: for the first
        // time) starts a passage's first pass.
        if (m.repeatForward && !arrivedByRepeat && (!jumped || playings[i] == 0)) pass = 1;
        arrivedByRepeat = false;
        if (order.size() >= maxPlayed) {
            throw ImportError("the repeats and jumps unfold to more than " + std::to_string(maxPlayed) +
                              " measures (read the score as written with --no-unfold)");
        }
        order.push_back({i, ++playings[i]});

        // Repeats already played stay played after a jump; those not reached yet repeat.
        if (m.repeatTimes > 0 && repeatsLeft[i] > 0) {
            --repeatsLeft[i];
            ++pass;
            i = startOfRepeat(i);
            arrivedByRepeat = true;
            continue;
        }
        if (jumped && m.fine && isUntilFine(active) && !willRepeatOver(i)) break;
        if (jumped && m.toCoda && isUntilCoda(active) && !willRepeatOver(i)) {
            i = firstCoda;
            jumped = false;
            active = JumpKind::None;
            continue;
        }
        if (!jumpUsed[i] && jumpPossible(kindOf(m)) && !willRepeatOver(i)) {
            jumpUsed[i] = true;
            jumped = true;
            active = kindOf(m);
            i = isToSegno(active) ? firstSegno : 0;
            continue;
        }
        ++i;
    }
    return order;
}

std::vector<int> versesToSing(const std::vector<PlayedMeasure>& order, const std::vector<MeasureMarks>& measures,
                              const std::vector<PlayedNoteVerses>& notes, int firstVerse,
                              std::vector<std::string>* warnings) {
    std::vector<int> out(notes.size(), firstVerse);
    std::set<int> open;  // verses under an extender that no rest has ended
    // The run of measures falling back, for its warning.
    struct Run {
        int sought = 0, used = 0, pass = 0;
        size_t first = 0, last = 0;  // played measures
    };
    std::optional<Run> run;
    auto closeRun = [&] {
        if (!run) return;
        const std::string& from = measures[order[run->first].measure].number;
        const std::string& to = measures[order[run->last].measure].number;
        warnings->push_back("verse " + std::to_string(run->sought) + " runs out at measure " + from + " on pass " +
                            std::to_string(run->pass) + ": " +
                            (run->first == run->last ? "it is" : "measures " + from + " to " + to + " are") +
                            " sung to verse " + std::to_string(run->used));
        run.reset();
    };
    for (size_t a = 0; a < notes.size();) {
        size_t b = a;
        std::set<int> verses;
        while (b < notes.size() && notes[b].played == notes[a].played) {
            verses.insert(notes[b].verses.begin(), notes[b].verses.end());
            ++b;
        }
        const size_t played = notes[a].played;
        const int pass = order[played].pass;
        const int sought = firstVerse + pass - 1;
        if (notes[a].stopsHolds) open.clear();
        int used = sought;
        if (!verses.empty() && !verses.count(sought) && !open.count(sought)) {
            auto below = verses.lower_bound(sought);
            if (below != verses.begin()) used = *std::prev(below);
        }
        const bool runsOut = used != sought && verses.size() > 1;
        if (run && (!runsOut || run->sought != sought || run->used != used || run->last + 1 != played)) closeRun();
        if (runsOut) {
            if (!run) run = Run{sought, used, pass, played, played};
            run->last = played;
        }
        for (size_t k = a; k < b; ++k) {
            out[k] = used;
            if (k > a && notes[k].stopsHolds) open.clear();
            const auto& v = notes[k].verses;
            if (std::binary_search(v.begin(), v.end(), used)) {
                const auto& h = notes[k].held;
                if (std::binary_search(h.begin(), h.end(), used)) open.insert(used);
                else open.erase(used);
            }
        }
        a = b;
    }
    closeRun();
    return out;
}

}  // namespace koe_import
