#include "import/musicxml_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "import/import_error.h"
#include "import/phrasing.h"
#include "import/unfold.h"

namespace koe_import {

namespace {

// The longest note, rest or forward a score may hold, in quarter notes (about 17 hours at
// 120 beats per minute): anything longer is a damaged or hostile file.
constexpr double kMaxDurationQuarters = 1.0e5;
// Largest <divisions> accepted: far beyond any notation program's (they use up to 10080).
constexpr double kMaxDivisions = 1.0e7;
// Positions closer than this (quarter notes) are one instant.
constexpr double kEpsilon = 1e-9;
// Most measures a score may unfold to: a thousand times a long song, and a bound on what
// repeats and jumps can make of a hostile file.
constexpr size_t kMaxPlayedMeasures = 200000;
// Most notes a score may unfold to: a thousand times a long song's; beyond it a hostile
// file would take memory out of all proportion to its size.
constexpr size_t kMaxPlayedNotes = 500000;
// Dynamics of notes before the first mark: koe's neutral value.
constexpr int kNeutralDynamics = 64;
// MusicXML's sound dynamics is a percentage of forte, which is MIDI velocity 90.
constexpr double kForteVelocity = 90.0;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the decimal number at `text` (sign, digits with at most one point, an
// exponent), 0 when there is none: no hex, inf or nan, which strtod would also take.
size_t decimalLength(const char* text) {
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    size_t digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    }
    if (digits == 0) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e))) ++e;
            p = e;
        }
    }
    return static_cast<size_t>(p - text);
}

// A decimal number with blanks around it and nothing else, finite.
std::optional<double> parseNumber(const char* text) {
    while (isBlank(*text)) ++text;
    const size_t length = decimalLength(text);
    if (length == 0) return std::nullopt;
    const char* end = text + length;
    while (isBlank(*end)) ++end;
    if (*end != '\0') return std::nullopt;
    const double v = std::strtod(std::string(text, length).c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// What a metronome's per-minute holds: free text around one number ("c. 120").
enum class PerMinute { None, Number, Bad };
PerMinute readPerMinute(const char* text, double* value) {
    auto startsWith = [](const char* p, const char* word) {
        for (; *word; ++p, ++word) {
            if (std::tolower(static_cast<unsigned char>(*p)) != *word) return false;
        }
        return true;
    };
    for (const char* p = text; *p; ++p) {
        if (startsWith(p, "nan") || startsWith(p, "inf")) return PerMinute::Bad;
        if (!std::isdigit(static_cast<unsigned char>(*p)) && !(*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))) {
            continue;
        }
        const char* from = p > text && p[-1] == '-' ? p - 1 : p;  // a sign belongs to it
        const size_t length = decimalLength(from);
        *value = std::strtod(std::string(from, length).c_str(), nullptr);
        return std::isfinite(*value) ? PerMinute::Number : PerMinute::Bad;
    }
    return PerMinute::None;
}

// Lines count from 1. An offset that is negative or past the end is clamped to the text.
int lineOfOffset(std::string_view text, ptrdiff_t offset) {
    int line = 1;
    const size_t end = std::min(text.size(), static_cast<size_t>(std::max<ptrdiff_t>(offset, 0)));
    for (size_t i = 0; i < end; ++i) line += text[i] == '\n';
    return line;
}

// Velocity of a dynamics mark (MIDI scale, mf = 80 as notation programs play it).
std::optional<int> markVelocity(std::string_view mark) {
    static const std::map<std::string_view, int> table = {
        {"pppppp", 5}, {"ppppp", 8},  {"pppp", 12}, {"ppp", 16}, {"pp", 33},   {"p", 49},
        {"mp", 64},    {"mf", 80},    {"f", 96},    {"ff", 112}, {"fff", 126}, {"ffff", 127},
        {"fffff", 127}, {"ffffff", 127}, {"fp", 96}, {"sf", 112}, {"sfz", 112}, {"sffz", 126},
        {"sfp", 112},  {"sfpp", 112}, {"rf", 112},  {"rfz", 112}, {"fz", 112},  {"pf", 96},
        {"sfzp", 112},
    };
    auto it = table.find(mark);
    // An unlisted mark is no error: the caller skips it and the previous dynamics stay in force.
    if (it == table.end()) return std::nullopt;
    return it->second;
}

int velocityOfPercent(double percent) {
    return static_cast<int>(std::lround(std::clamp(percent * kForteVelocity / 100.0, 0.0, 127.0)));
}

// Length in quarter notes of a metronome beat unit, or 0 when unknown.
double beatUnitQuarters(std::string_view unit) {
    static const std::map<std::string_view, double> table = {
        {"maxima", 32}, {"long", 16}, {"breve", 8}, {"whole", 4}, {"half", 2}, {"quarter", 1},
        {"eighth", 0.5}, {"16th", 0.25}, {"32nd", 0.125}, {"64th", 0.0625}, {"128th", 0.03125},
        {"256th", 0.015625}, {"512th", 0.0078125}, {"1024th", 0.00390625},
    };
    auto it = table.find(unit);
    return it == table.end() ? 0.0 : it->second;
}

// One pitched note of the part as written, before voices and ties are resolved.
struct RawNote {
    ScoreNote note;
    std::string voice;
    size_t measure = 0;  // index of its measure in the part, from 0
    int verse = 1;       // the verse it sings
    bool tieStart = false;
    bool tieStop = false;
    bool chord = false;     // a <chord/> member: starts with the note before
    bool dropped = false;   // a grace note with no chord to lean on
    bool slurStop = false;  // a slur ends on the note
    bool grace = false;     // start and end are set once the grace is laid out
    GraceChord graceKind;   // of a grace note
    int dots = 0;           // of a main note
    double previous = 0.0;  // length of the voice's note or rest that ends where this starts
    // The nodes do not own their data: the xml_document must outlive them, as they are read only
    // once the verse is known.
    std::map<int, pugi::xml_node> lyrics;  // verse number -> <lyric>
};

// A main chord with the grace chords written before and after it (indices into the
// part's notes; each grace chord is its notes).
struct GraceGroup {
    std::vector<size_t> main;
    std::vector<std::vector<size_t>> before, after;
};

// Trims both ends but leaves inner hyphens: "-la-" becomes "la", "a-b" stays. Text made only of
// hyphens and blanks becomes empty, which readLyric treats as no text.
std::string trimHyphens(std::string text) {
    auto isTrim = [](char c) { return c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isTrim(text.back())) text.pop_back();
    size_t b = 0;
    while (b < text.size() && isTrim(text[b])) ++b;
    return text.substr(b);
}

// The syllable sung under a <lyric>: its <text> elements joined (an elision puts two on
// one note), hyphens of a split word removed; an <extend/> alone is a continuation.
void readLyric(pugi::xml_node lyric, ScoreNote& note) {
    std::string text;
    for (pugi::xml_node t : lyric.children()) {
        if (std::string_view(t.name()) == "text") text += t.text().get();
        if (std::string_view(t.name()) == "elision" && !text.empty()) text += ' ';  // two words
    }
    // The word goes on after this syllable: as <syllabic> says, else when a hyphen ends it.
    const std::string_view syllabic = lyric.child("syllabic").text().get();
    const size_t last = text.find_last_not_of(" \t\r\n");
    note.wordContinues = syllabic == "begin" || syllabic == "middle" ||
                         (syllabic.empty() && last != std::string::npos && text[last] == '-');
    text = trimHyphens(text);
    if (!text.empty()) {
        note.lyricKind = LyricKind::Syllable;
        note.lyric = text;
    } else if (lyric.child("extend")) {
        note.lyricKind = LyricKind::Extend;
    }
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The xml:lang of a <lyric> (or of its first <text>), lower case; empty when none.
std::string lyricLanguage(pugi::xml_node lyric) {
    const char* lang = lyric.attribute("xml:lang").value();
    if (*lang == '\0') lang = lyric.child("text").attribute("xml:lang").value();
    return lowerCase(lang);
}

class PartWalker {
public:
    PartWalker(pugi::xml_node part, std::string partId, bool collectNotes)
        : part_(part), partId_(std::move(partId)), collectNotes_(collectNotes) {}

    void walk(std::vector<TempoChange>& tempi) {
        double measureStart = 0.0;
        int index = 0;
        for (pugi::xml_node measure : part_.children("measure")) {
            ++index;
            measure_ = measure.attribute("number") ? measure.attribute("number").value() : std::to_string(index);
            pos_ = measureStart;
            const bool plain = !measure_.empty() && measure_.find_first_of(" \t\r\n") == std::string::npos;
            bars_.push_back({measureStart, plain ? measure_ : std::to_string(index)});
            maxPos_ = pos_;
            starts_.push_back(measureStart);
            flow_.push_back(MeasureMarks{});
            flow_.back().number = measure_;
            for (pugi::xml_node child : measure.children()) {
                const std::string_view name = child.name();
                if (name == "barline") {
                    readBarline(child);
                } else if (name == "attributes") {
                    readAttributes(child);
                } else if (name == "note") {
                    readNote(child);
                } else if (name == "backup") {
                    pos_ = std::max(0.0, pos_ - duration(child));
                } else if (name == "forward") {
                    pos_ += duration(child);
                } else if (name == "direction") {
                    readDirection(child, tempi);
                    readFlowDirection(child);
                } else if (name == "sound") {
                    readSound(child, pos_, tempi);
                    readFlowSound(child);
                }
                maxPos_ = std::max(maxPos_, pos_);
            }
            groupGraceNotes();
            measureStart = maxPos_;
            lengths_.push_back(maxPos_ - starts_.back());
        }
    }

    std::vector<RawNote>& notes() { return notes_; }
    std::vector<Bar>& bars() { return bars_; }
    std::vector<GraceGroup>& graceGroups() { return graces_; }
    std::vector<DynamicsMark>& dynamics() { return dynamics_; }
    std::vector<Hairpin>& hairpins() { return hairpins_; }
    // Per measure (from 0): where it starts in the written order, how long it lasts
    // (quarter notes) and its repeat marks.
    const std::vector<double>& measureStarts() const { return starts_; }
    const std::vector<double>& measureLengths() const { return lengths_; }
    const std::vector<MeasureMarks>& flow() const { return flow_; }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ImportError("part " + partId_ + ", measure " + measure_ + ": " + what);
    }

    void readAttributes(pugi::xml_node attributes) {
        if (pugi::xml_node d = attributes.child("divisions")) {
            const auto v = parseNumber(d.text().get());
            if (!v || *v <= 0.0) fail("divisions of " + std::string(d.text().get()) + " (must be above 0)");
            if (*v > kMaxDivisions) fail("divisions of " + std::string(d.text().get()) + " (absurdly fine)");
            divisions_ = *v;
        }
        if (pugi::xml_node t = attributes.child("transpose")) {
            const auto chromatic = parseNumber(t.child("chromatic").text().get());
            const auto octave = parseNumber(t.child("octave-change").text().get());
            // A missing part counts as 0: chromatic -2 with octave-change -1 gives -14 semitones.
            // Clamping before rounding keeps huge values within int. The result replaces any
            // earlier transposition and holds until the next <transpose>.
            transpose_ = static_cast<int>(std::lround(std::clamp(chromatic.value_or(0.0), -96.0, 96.0))) +
                         12 * static_cast<int>(std::lround(std::clamp(octave.value_or(0.0), -8.0, 8.0)));
        }
    }

    // The <duration> of an element in quarter notes.
    double duration(pugi::xml_node element) {
        pugi::xml_node d = element.child("duration");
        // Elements without a <duration> take no time, and are accepted even before <divisions>.
        if (!d) return 0.0;
        if (divisions_ <= 0.0) fail("a duration before any <divisions>");
        const auto v = parseNumber(d.text().get());
        if (!v || *v < 0.0) fail("duration \"" + std::string(d.text().get()) + "\" is not a number of divisions");
        // With 4 divisions to the quarter, a duration of 6 is 1.5 quarter notes.
        const double q = *v / divisions_;
        if (q > kMaxDurationQuarters) fail("duration of " + std::string(d.text().get()) + " divisions is absurdly long");
        return q;
    }

    void readNote(pugi::xml_node n) {
        const bool grace = static_cast<bool>(n.child("grace"));
        const bool chord = static_cast<bool>(n.child("chord"));
        const std::string voice = n.child("voice") ? n.child("voice").text().get() : "1";
        double dur = 0.0;  // a grace note takes no time of its own
        double start = pos_;
        if (!grace) {
            dur = duration(n);
            start = chord ? lastStart_ : pos_;
            if (!chord) {
                lastStart_ = pos_;
                pos_ += dur;
            }
        }
        const bool sung = !n.child("cue") && !n.child("rest") && n.child("pitch");
        double previous = 0.0;  // what steal-time-previous takes from
        if (!grace && !chord && collectNotes_) {
            auto& last = lastInVoice_[voice];
            if (std::fabs(last.end - start) < kEpsilon) previous = last.end - last.start;
            if (sung || n.child("rest")) last = Span{start, start + dur};
        }
        if (!sung || !collectNotes_) return;
        pugi::xml_node pitch = n.child("pitch");
        static const int kStep[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
        const std::string step = pitch.child("step").text().get();
        if (step.size() != 1 || step[0] < 'A' || step[0] > 'G') fail("pitch step \"" + step + "\"");
        const auto octave = parseNumber(pitch.child("octave").text().get());
        if (!octave || *octave < 0 || *octave > 9) fail("pitch octave \"" + std::string(pitch.child("octave").text().get()) + "\"");
        const double alter = std::clamp(parseNumber(pitch.child("alter").text().get()).value_or(0.0), -12.0, 12.0);
        const long key = std::lround((*octave + 1) * 12 + kStep[step[0] - 'A'] + alter) + transpose_;
        if (key < 0 || key > 127) fail("a pitch outside the MIDI note range (" + std::to_string(key) + ")");

        RawNote raw;
        raw.note.start = start;
        raw.note.end = start + dur;
        raw.note.pitch = static_cast<int>(key);
        raw.note.dynamics = -1;
        if (auto d = parseNumber(n.attribute("dynamics").value())) raw.note.dynamics = velocityOfPercent(*d);
        raw.note.place = "measure " + measure_;
        raw.measure = starts_.size() - 1;
        raw.voice = voice;
        raw.chord = chord;
        raw.grace = grace;
        raw.previous = previous;
        if (grace) {
            pugi::xml_node g = n.child("grace");
            raw.graceKind.acciaccatura = std::string_view(g.attribute("slash").value()) == "yes" &&
                                         std::string_view(n.child("type").text().get()) == "eighth";
            if (auto v = parseNumber(g.attribute("steal-time-previous").value())) raw.graceKind.stealPrevious = *v;
            if (auto v = parseNumber(g.attribute("steal-time-following").value())) raw.graceKind.stealFollowing = *v;
        }
        for (pugi::xml_node dot = n.child("dot"); dot; dot = dot.next_sibling("dot")) ++raw.dots;
        for (pugi::xml_node tie : n.children("tie")) {
            const std::string_view type = tie.attribute("type").value();
            raw.tieStart |= type == "start";
            raw.tieStop |= type == "stop";
        }
        for (pugi::xml_node notations : n.children("notations")) {
            for (pugi::xml_node tied : notations.children("tied")) {
                const std::string_view type = tied.attribute("type").value();
                raw.tieStart |= type == "start";
                raw.tieStop |= type == "stop";
            }
            for (pugi::xml_node slur : notations.children("slur")) {
                raw.slurStop |= std::string_view(slur.attribute("type").value()) == "stop";
            }
            for (pugi::xml_node articulations : notations.children("articulations")) {
                if (articulations.child("breath-mark") || articulations.child("caesura")) raw.note.breathAfter = true;
            }
        }
        if (grace) raw.tieStart = raw.tieStop = false;  // a grace note is never part of a tie chain
        int order = 0;
        for (pugi::xml_node lyric : n.children("lyric")) {
            ++order;
            int verse = order;
            if (auto v = parseNumber(lyric.attribute("number").value()); v && *v >= 1 && *v <= 1000) {
                verse = static_cast<int>(*v);
            }
            raw.lyrics.emplace(verse, lyric);
        }
        notes_.push_back(std::move(raw));
    }

    // At the end of a measure: each voice's grace chords lean on the next chord of the
    // voice in the measure (rests between do not matter), or, with none left, on the last
    // one before them, as grace notes after it. Grace chords up to one that ends a slur
    // are graces after the chord before them (when the measure has one), as MuseScore
    // reads them. Graces with no chord at all are dropped.
    void groupGraceNotes() {
        struct VoiceState {
            std::vector<std::vector<size_t>> pending;  // grace chords waiting for their main chord
            std::optional<size_t> group;               // the voice's last main chord in graces_
        };
        std::map<std::string, VoiceState> voices;
        const size_t firstGroup = graces_.size();
        for (size_t i = measureFirst_; i < notes_.size(); ++i) {
            const RawNote& r = notes_[i];
            VoiceState& v = voices[r.voice];
            if (r.grace) {
                if (r.chord && !v.pending.empty()) v.pending.back().push_back(i);
                else v.pending.push_back({i});
            } else if (r.chord && v.group) {
                graces_[*v.group].main.push_back(i);
            } else {
                if (v.group) {
                    size_t after = 0;  // grace chords that end a slur, and those before them
                    for (size_t c = 0; c < v.pending.size(); ++c) {
                        if (std::any_of(v.pending[c].begin(), v.pending[c].end(), [&](size_t k) { return notes_[k].slurStop; })) {
                            after = c + 1;
                        }
                    }
                    auto& previous = graces_[*v.group].after;
                    previous.insert(previous.end(), v.pending.begin(), v.pending.begin() + static_cast<long>(after));
                    v.pending.erase(v.pending.begin(), v.pending.begin() + static_cast<long>(after));
                }
                graces_.push_back(GraceGroup{{i}, std::move(v.pending), {}});
                v.pending.clear();
                v.group = graces_.size() - 1;
            }
        }
        for (auto& [voice, v] : voices) {
            if (v.pending.empty()) continue;
            if (v.group) {
                auto& after = graces_[*v.group].after;
                after.insert(after.end(), v.pending.begin(), v.pending.end());
            } else {
                for (const auto& chordNotes : v.pending) {
                    for (size_t k : chordNotes) notes_[k].dropped = true;
                }
            }
        }
        graces_.erase(std::remove_if(graces_.begin() + static_cast<long>(firstGroup), graces_.end(),
                                     [](const GraceGroup& g) { return g.before.empty() && g.after.empty(); }),
                      graces_.end());
        measureFirst_ = notes_.size();
    }

    void readDirection(pugi::xml_node direction, std::vector<TempoChange>& tempi) {
        double at = pos_;
        if (pugi::xml_node offset = direction.child("offset")) {
            if (divisions_ > 0.0) {
                if (auto v = parseNumber(offset.text().get()); v && std::fabs(*v / divisions_) <= kMaxDurationQuarters) {
                    at = std::max(0.0, at + *v / divisions_);
                }
            }
        }
        pugi::xml_node sound = direction.child("sound");
        const bool soundTempo = sound && sound.attribute("tempo");
        for (pugi::xml_node type : direction.children("direction-type")) {
            if (pugi::xml_node metronome = type.child("metronome"); metronome && !soundTempo) {
                double unit = beatUnitQuarters(metronome.child("beat-unit").text().get());
                double dot = unit / 2;
                for (pugi::xml_node d = metronome.child("beat-unit-dot"); d; d = d.next_sibling("beat-unit-dot")) {
                    unit += dot;
                    dot /= 2;
                }
                const char* text = metronome.child("per-minute").text().get();
                double perMinute = 0.0;
                const PerMinute kind = readPerMinute(text, &perMinute);
                if (kind == PerMinute::Bad) fail("a metronome mark of \"" + std::string(text) + "\" per minute (not a finite number)");
                if (unit > 0.0 && kind == PerMinute::Number) addTempo(tempi, at, perMinute * unit);
            }
            if (pugi::xml_node dyn = type.child("dynamics")) {
                for (pugi::xml_node mark : dyn.children()) {
                    if (auto v = markVelocity(mark.name())) dynamics_.push_back({at, *v});
                }
            }
            for (pugi::xml_node wedge : type.children("wedge")) readWedge(wedge, at);
        }
        if (sound) readSound(sound, at, tempi);
    }

    // A hairpin opens at its crescendo or diminuendo and closes at the stop of its number.
    void readWedge(pugi::xml_node wedge, double at) {
        const std::string_view type = wedge.attribute("type").value();
        const std::string number = wedge.attribute("number") ? wedge.attribute("number").value() : "1";
        if (type == "crescendo" || type == "diminuendo") {
            hairpins_.push_back({at, -1.0, type == "crescendo"});
            openWedges_[number] = hairpins_.size() - 1;
        } else if (type == "stop") {
            auto it = openWedges_.find(number);
            if (it == openWedges_.end()) return;
            hairpins_[it->second].end = std::max(at, hairpins_[it->second].start);
            openWedges_.erase(it);
        }
    }

    void readSound(pugi::xml_node sound, double at, std::vector<TempoChange>& tempi) {
        if (pugi::xml_attribute tempo = sound.attribute("tempo")) {
            const auto v = parseNumber(tempo.value());
            if (!v) fail("tempo \"" + std::string(tempo.value()) + "\" is not a number");
            addTempo(tempi, at, *v);
        }
        if (auto d = parseNumber(sound.attribute("dynamics").value())) dynamics_.push_back({at, velocityOfPercent(*d)});
    }

    // Repeat barlines and volta brackets; a segno or coda may sit on a barline too.
    void readBarline(pugi::xml_node barline) {
        MeasureMarks& marks = flow_.back();
        if (pugi::xml_node repeat = barline.child("repeat")) {
            const std::string_view direction = repeat.attribute("direction").value();
            if (direction == "forward") marks.repeatForward = true;
            if (direction == "backward") {
                const auto times = parseNumber(repeat.attribute("times").value());
                // times="0" plays the passage once, as times="1" does.
                marks.repeatTimes = times && *times >= 0 ? static_cast<int>(std::clamp(*times, 1.0, 1000.0)) : 2;
            }
        }
        if (pugi::xml_node ending = barline.child("ending")) {
            const std::string_view type = ending.attribute("type").value();
            if (type == "start") marks.volta = parseVoltaNumbers(ending.attribute("number").value());
            if (type == "stop" || type == "discontinue") marks.voltaEnd = true;
        }
        marks.segno |= static_cast<bool>(barline.child("segno"));
        marks.coda |= static_cast<bool>(barline.child("coda"));
    }

    // Jumps and their marks as the words and signs of a direction say them, else as its
    // sound says them.
    void readFlowDirection(pugi::xml_node direction) {
        MeasureMarks& marks = flow_.back();
        std::string words;
        for (pugi::xml_node type : direction.children("direction-type")) {
            for (pugi::xml_node w : type.children("words")) {
                if (!words.empty()) words += ' ';
                words += w.text().get();
            }
            marks.segno |= static_cast<bool>(type.child("segno"));
            marks.coda |= static_cast<bool>(type.child("coda"));
        }
        readFlowWords(words, &marks.jump, &marks.fine, &marks.toCoda);
        if (pugi::xml_node sound = direction.child("sound")) readFlowSound(sound);
    }

    // A sound's dacapo, dalsegno, fine, segno, coda and tocoda; a jump the words named
    // stays as they named it.
    void readFlowSound(pugi::xml_node sound) {
        MeasureMarks& marks = flow_.back();
        if (marks.jump == JumpKind::None) {
            marks.jumpBySound = true;
            if (std::string_view(sound.attribute("dacapo").value()) == "yes") marks.jump = JumpKind::DaCapo;
            else if (sound.attribute("dalsegno")) marks.jump = JumpKind::DalSegno;
            else marks.jumpBySound = false;
        }
        if (sound.attribute("fine") && std::string_view(sound.attribute("fine").value()) != "no") marks.fine = true;
        marks.toCoda |= static_cast<bool>(sound.attribute("tocoda"));
        marks.segno |= static_cast<bool>(sound.attribute("segno"));
        marks.coda |= static_cast<bool>(sound.attribute("coda"));
    }

    void addTempo(std::vector<TempoChange>& tempi, double at, double bpm) {
        // Written as a negated comparison so that a NaN would be refused too.
        if (!(bpm > 0.0)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", bpm);
            fail(std::string("a tempo of ") + buf + " beats per minute (must be above 0)");
        }
        tempi.push_back({at, bpm});
    }

    pugi::xml_node part_;
    std::string partId_;
    bool collectNotes_;
    std::string measure_;
    std::vector<Bar> bars_;  // every measure's start and number
    double divisions_ = 0.0;  // divisions per quarter note; 0 until <divisions>
    int transpose_ = 0;       // semitones from written to sounding pitch
    double pos_ = 0.0;        // quarter notes
    double maxPos_ = 0.0;
    double lastStart_ = 0.0;  // start of the last non-chord note, for <chord/> members
    std::vector<RawNote> notes_;
    size_t measureFirst_ = 0;                    // the current measure's first note in notes_
    std::map<std::string, Span> lastInVoice_;    // each voice's last note or rest
    std::vector<GraceGroup> graces_;
    std::vector<DynamicsMark> dynamics_;
    std::vector<Hairpin> hairpins_;
    std::map<std::string, size_t> openWedges_;  // wedge number -> index in hairpins_
    std::vector<double> starts_;
    std::vector<double> lengths_;
    std::vector<MeasureMarks> flow_;
};

// Where a mark was written: its measure (from 0) and how far into it (quarter notes).
struct MarkPlace {
    size_t measure = 0;
    double offset = 0.0;
};

// The place of written position `at` in a part whose measures start at `starts`.
MarkPlace placeOf(const std::vector<double>& starts, double at) {
    auto it = std::upper_bound(starts.begin(), starts.end(), at + kEpsilon);
    if (it == starts.begin()) return {0, at};
    const size_t m = static_cast<size_t>(it - starts.begin()) - 1;
    return {m, at - starts[m]};
}

// Adds a part's repeat marks to those of the parts before it, measure by measure.
void mergeFlow(std::vector<MeasureMarks>& flow, const std::vector<MeasureMarks>& part) {
    for (size_t i = 0; i < part.size(); ++i) {
        if (i == flow.size()) {
            flow.push_back(part[i]);
            continue;
        }
        MeasureMarks& m = flow[i];
        const MeasureMarks& p = part[i];
        m.repeatForward |= p.repeatForward;
        if (m.repeatTimes == 0) m.repeatTimes = p.repeatTimes;
        if (m.volta.empty()) m.volta = p.volta;
        m.voltaEnd |= p.voltaEnd;
        m.segno |= p.segno;
        m.coda |= p.coda;
        m.fine |= p.fine;
        m.toCoda |= p.toCoda;
        if (m.jump == JumpKind::None) {
            m.jump = p.jump;
            m.jumpBySound = p.jumpBySound;
        }
    }
}

// The notes of the chosen voice (ascending start) in the play order, each singing the
// verse of its pass (versesToSing).
std::vector<RawNote> notesInPlayOrder(const std::vector<RawNote>& raw, const std::vector<PlayedMeasure>& order,
                                      const std::vector<double>& starts, const std::vector<double>& lengths,
                                      const std::vector<MeasureMarks>& flow, int firstVerse,
                                      std::vector<std::string>* warnings) {
    std::vector<std::vector<size_t>> inMeasure(starts.size());
    for (size_t k = 0; k < raw.size(); ++k) inMeasure[raw[k].measure].push_back(k);
    std::vector<RawNote> out;
    std::vector<PlayedNoteVerses> verses;
    double at = 0.0;  // where the played measure starts
    double lastEnd = -1.0;
    for (size_t j = 0; j < order.size(); ++j) {
        const size_t m = order[j].measure;
        const double shift = at - starts[m];
        for (size_t k : inMeasure[m]) {
            if (out.size() >= kMaxPlayedNotes) {
                throw ImportError("the repeats and jumps unfold to more than " + std::to_string(kMaxPlayedNotes) +
                                  " notes (read the score as written with --no-unfold)");
            }
            out.push_back(raw[k]);
            RawNote& r = out.back();
            r.note.start += shift;
            r.note.end += shift;
            PlayedNoteVerses v;
            v.played = j;
            for (const auto& [number, lyric] : r.lyrics) {
                v.verses.push_back(number);
                pugi::xml_node extend = lyric.child("extend");
                if (extend && std::string_view(extend.attribute("type").value()) != "stop") v.held.push_back(number);
            }
            v.stopsHolds = r.note.start > lastEnd + kEpsilon;
            lastEnd = std::max(lastEnd, r.note.end);
            verses.push_back(std::move(v));
        }
        at += lengths[m];
    }
    const std::vector<int> sung = versesToSing(order, flow, verses, firstVerse, warnings);
    for (size_t k = 0; k < out.size(); ++k) {
        out[k].verse = sung[k];
        out[k].note.pass = order[verses[k].played].pass;
        if (out[k].note.pass > 1) out[k].note.place += ", pass " + std::to_string(out[k].note.pass);
    }
    return out;
}

// Hairpins in the play order: each one again wherever the measure it starts in is played,
// as long as it was written.
std::vector<Hairpin> hairpinsInPlayOrder(const std::vector<Hairpin>& hairpins, const std::vector<double>& partStarts,
                                         const std::vector<PlayedMeasure>& order, const std::vector<double>& starts,
                                         const std::vector<double>& played) {
    std::vector<std::vector<size_t>> inMeasure(starts.size());
    std::vector<MarkPlace> places;
    for (size_t k = 0; k < hairpins.size(); ++k) {
        places.push_back(placeOf(partStarts, hairpins[k].start));
        if (places.back().measure < starts.size()) inMeasure[places.back().measure].push_back(k);
    }
    std::vector<Hairpin> out;
    for (size_t j = 0; j < order.size(); ++j) {
        for (size_t k : inMeasure[order[j].measure]) {
            Hairpin h = hairpins[k];
            h.start = played[j] + places[k].offset;
            h.end = h.start + (hairpins[k].end - hairpins[k].start);
            out.push_back(h);
        }
    }
    return out;
}

// Marks (tempo or dynamics: anything with a position `at`) in the play order: each played
// measure has the marks written in it. With `written` (the marks ascending), where the
// order leaves the written one the mark in force there in the written order comes first
// (the last of those at or before the place), or `neutral` when none is but one has
// sounded before; MuseScore plays dynamics so, while a tempo simply goes on.
template <typename T>
std::vector<T> marksInPlayOrder(const std::vector<T>& marks, const std::vector<MarkPlace>& places,
                                const std::vector<T>* written, const T& neutral,
                                const std::vector<PlayedMeasure>& order, const std::vector<double>& starts,
                                const std::vector<double>& played) {
    std::vector<std::vector<size_t>> inMeasure(starts.size());
    for (size_t k = 0; k < marks.size(); ++k) {
        if (places[k].measure < starts.size()) inMeasure[places[k].measure].push_back(k);
    }
    std::vector<T> out;
    for (size_t j = 0; j < order.size(); ++j) {
        const size_t m = order[j].measure;
        const bool seam = j == 0 ? m != 0 : order[j - 1].measure + 1 != m;
        if (seam && written) {
            auto it = std::upper_bound(written->begin(), written->end(), starts[m] + kEpsilon,
                                       [](double p, const T& t) { return p < t.at; });
            if (it != written->begin() || !out.empty()) {
                out.push_back(it != written->begin() ? *std::prev(it) : neutral);
                out.back().at = played[j];
            }
        }
        for (size_t k : inMeasure[m]) {
            out.push_back(marks[k]);
            out.back().at = played[j] + places[k].offset;
        }
    }
    return out;
}

struct PartInfo {
    std::string id;
    std::string name;
    std::string listing;  // "2 (P2 \"Alto\")", printable; the label is "part " + listing
    pugi::xml_node node;
    size_t notes = 0;
    size_t lyricNotes = 0;
};

// Compares byte by byte, so this is no Unicode case folding for UTF-8 names. The casts are needed
// because tolower is undefined for negative values other than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// True when the <lyric> holds a syllable (text that is more than hyphens and blanks).
bool hasSyllable(pugi::xml_node lyric) {
    for (pugi::xml_node t : lyric.children("text")) {
        if (!trimHyphens(t.text().get()).empty()) return true;
    }
    return false;
}

// The parts of the document in order, each with its name from the part list and its
// counts of pitched notes and of notes with a syllable. Linear in the document.
std::vector<PartInfo> partsOf(pugi::xml_node root) {
    std::map<std::string, std::string> names;  // score-part id -> part name (the first)
    for (pugi::xml_node sp : root.child("part-list").children("score-part")) {
        names.emplace(sp.attribute("id").value(), sp.child("part-name").text().get());
    }
    std::vector<PartInfo> parts;
    for (pugi::xml_node p : root.children("part")) {
        PartInfo info;
        info.id = p.attribute("id").value();
        info.node = p;
        if (auto it = names.find(info.id); it != names.end()) info.name = it->second;
        const std::string name = printableName(info.name);
        info.listing = std::to_string(parts.size() + 1) + " (" + printableName(info.id) +
                       (name.empty() ? "" : " \"" + name + "\"") + ")";
        for (pugi::xml_node measure : p.children("measure")) {
            for (pugi::xml_node n : measure.children("note")) {
                if (n.child("grace") || n.child("cue") || !n.child("pitch")) continue;
                ++info.notes;
                for (pugi::xml_node lyric : n.children("lyric")) {
                    if (hasSyllable(lyric)) {
                        ++info.lyricNotes;
                        break;
                    }
                }
            }
        }
        parts.push_back(std::move(info));
    }
    return parts;
}

std::string describeParts(const std::vector<PartInfo>& parts) {
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) list += ", ";
        list += parts[i].listing;
    }
    return list.empty() ? "none" : list;
}

// The part to read: by default the first part with at least half as many notes carrying a
// syllable as the part with most (a short ossia or cutaway staff above the voice has a
// tenth of its lyrics or fewer; the voices of a choir have about as many as each other,
// and the first, the soprano, sings the tune); the first part when none has lyrics. A wanted part is a number from 1, an id,
// a name as written or as messages print it, or a whole label ("part 2 (P2 \"Alto\")");
// then an id or printed name ignoring case.
size_t choosePart(const std::vector<PartInfo>& parts, const std::string& wanted) {
    if (parts.empty()) throw ImportError("the score has no <part>");
    if (wanted.empty()) {
        size_t most = 0;
        for (const PartInfo& p : parts) most = std::max(most, p.lyricNotes);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (most > 0 && 2 * parts[i].lyricNotes >= most) return i;
        }
        return 0;
    }
    if (auto n = parseNumber(wanted.c_str()); n && *n == std::floor(*n)) {
        if (*n >= 1 && *n <= static_cast<double>(parts.size())) return static_cast<size_t>(*n) - 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].id == wanted || parts[i].name == wanted || printableName(parts[i].name) == wanted ||
            "part " + parts[i].listing == wanted) {
            return i;
        }
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (equalsIgnoringCase(printableName(parts[i].name), wanted) || equalsIgnoringCase(parts[i].id, wanted)) return i;
    }
    throw ImportError("no part \"" + printableName(wanted) + "\" (parts: " + describeParts(parts) + ")");
}

std::vector<PartSummary> summaries(const std::vector<PartInfo>& parts) {
    std::vector<PartSummary> out;
    out.reserve(parts.size());
    for (const PartInfo& p : parts) out.push_back({"part " + p.listing, p.notes, p.lyricNotes, false});
    if (!parts.empty()) out[choosePart(parts, "")].byDefault = true;
    return out;
}

// Times every grace group of the part (phrasing.h) and gives a grace chord before its main
// chord the main chord's syllable of `verse` when it has none of its own: the syllable
// starts on the beat, and the main chord continues its vowel.
void layOutGraces(std::vector<RawNote>& notes, const std::vector<GraceGroup>& groups,
                  const std::vector<TempoChange>& tempi, int verse) {
    size_t tempo = 0;
    double bpm = 120.0;  // before the first tempo mark
    auto kinds = [&](const std::vector<std::vector<size_t>>& chords) {
        std::vector<GraceChord> out;
        for (const auto& c : chords) out.push_back(notes[c.front()].graceKind);
        return out;
    };
    std::vector<const GraceGroup*> ordered;
    for (const GraceGroup& g : groups) ordered.push_back(&g);
    std::stable_sort(ordered.begin(), ordered.end(), [&](const GraceGroup* a, const GraceGroup* b) {
        return notes[a->main.front()].note.start < notes[b->main.front()].note.start;
    });
    for (const GraceGroup* g : ordered) {
        RawNote& main = notes[g->main.front()];
        const double start = main.note.start;
        while (tempo < tempi.size() && tempi[tempo].at <= start + kEpsilon) bpm = tempi[tempo++].bpm;
        const GraceLayout layout = layOutGraceNotes(start, main.note.end - start, main.dots, bpm, kinds(g->before),
                                                    kinds(g->after), main.previous);
        auto place = [&](const std::vector<size_t>& chord, const Span& span) {
            for (size_t k : chord) {
                notes[k].note.start = span.start;
                notes[k].note.end = span.end;
            }
        };
        for (size_t c = 0; c < g->before.size(); ++c) place(g->before[c], layout.before[c]);
        for (size_t c = 0; c < g->after.size(); ++c) place(g->after[c], layout.after[c]);
        if (!g->before.empty()) {
            const auto& first = g->before.front();
            const bool graceSings = std::any_of(first.begin(), first.end(), [&](size_t k) { return notes[k].lyrics.count(verse) > 0; });
            for (size_t k : g->main) {
                auto l = notes[k].lyrics.find(verse);
                if (graceSings || l == notes[k].lyrics.end()) continue;
                notes[first.front()].lyrics.emplace(verse, l->second);
                notes[k].lyrics.erase(l);
                break;
            }
        }
        for (size_t k : g->main) {
            notes[k].note.start = layout.main.start;
            notes[k].note.end = std::min(notes[k].note.end, layout.main.end);
        }
    }
}

// The root element of a partwise score parsed into `doc`; throws as readMusicXml.
pugi::xml_node parseScore(std::string_view xml, pugi::xml_document& doc) {
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        throw ImportError("line " + std::to_string(lineOfOffset(xml, parsed.offset)) + ": " + parsed.description());
    }
    const pugi::xml_node root = doc.document_element();
    const std::string_view rootName = root.name();
    if (rootName == "score-timewise") {
        throw ImportError("a timewise MusicXML score; only partwise scores are read (save it as partwise MusicXML)");
    }
    if (rootName != "score-partwise") {
        throw ImportError("not a MusicXML score (the root element is <" + std::string(rootName) + ">)");
    }
    return root;
}

}  // namespace

std::vector<PartSummary> listMusicXmlParts(std::string_view xml) {
    pugi::xml_document doc;
    return summaries(partsOf(parseScore(xml, doc)));
}

Score readMusicXml(std::string_view xml, const PartSelection& selection) {
    pugi::xml_document doc;
    const pugi::xml_node root = parseScore(xml, doc);
    const std::vector<PartInfo> parts = partsOf(root);
    const size_t chosen = choosePart(parts, selection.part);

    Score score;
    score.format = "MusicXML";
    std::vector<RawNote> raw;
    std::vector<GraceGroup> graces;
    // Dynamics come from the chosen part, or else from the first other part that has any.
    std::vector<DynamicsMark> dynamics;
    std::vector<Hairpin> hairpins;
    bool ownDynamics = false;
    std::vector<MarkPlace> tempoPlaces;  // where each of the tempo marks was written
    std::vector<double> dynamicsStarts;  // measure starts of the part the dynamics come from
    std::vector<MeasureMarks> flow;
    std::vector<double> starts;
    std::vector<double> lengths;
    for (size_t i = 0; i < parts.size(); ++i) {
        PartWalker walker(parts[i].node, parts[i].id, i == chosen);
        const size_t before = score.tempi.size();
        walker.walk(score.tempi);
        for (size_t k = before; k < score.tempi.size(); ++k) {
            tempoPlaces.push_back(placeOf(walker.measureStarts(), score.tempi[k].at));
        }
        mergeFlow(flow, walker.flow());
        if (i == chosen) {
            raw = std::move(walker.notes());
            graces = std::move(walker.graceGroups());
            score.bars = std::move(walker.bars());
            starts = walker.measureStarts();
            lengths = walker.measureLengths();
        }
        const bool any = !walker.dynamics().empty() || !walker.hairpins().empty();
        if (any && (i == chosen || (!ownDynamics && dynamics.empty() && hairpins.empty()))) {
            dynamics = std::move(walker.dynamics());
            hairpins = std::move(walker.hairpins());
            ownDynamics = i == chosen;
            dynamicsStarts = walker.measureStarts();
        }
    }
    score.parts = summaries(parts);
    score.chosenPart = chosen;
    score.partLabel = score.parts[chosen].label;
    const std::vector<TempoChange> writtenTempi = score.tempi;  // in tempoPlaces' order
    normaliseTempi(score.tempi);
    layOutGraces(raw, graces, score.tempi, selection.verse);
    std::erase_if(raw, [](const RawNote& r) { return r.dropped; });
    if (raw.empty()) throw ImportError(score.partLabel + " has no pitched notes");

    // The voice: as asked, else voice 1, else the first voice of the part.
    std::string voice = selection.voice.empty() ? "1" : selection.voice;
    const bool hasVoice = std::any_of(raw.begin(), raw.end(), [&](const RawNote& r) { return r.voice == voice; });
    if (!hasVoice && !selection.voice.empty()) throw ImportError(score.partLabel + " has no voice " + printableName(voice));
    if (!hasVoice) voice = raw.front().voice;
    // Voices left out that carry lyrics, with their notes that have a syllable.
    std::map<std::string, size_t> otherSung;
    for (const RawNote& r : raw) {
        if (r.voice != voice &&
            std::any_of(r.lyrics.begin(), r.lyrics.end(), [](const auto& l) { return hasSyllable(l.second); })) {
            ++otherSung[r.voice];
        }
    }
    std::erase_if(raw, [&](const RawNote& r) { return r.voice != voice; });
    score.partLabel += ", voice " + printableName(voice);
    for (const auto& [other, count] : otherSung) {
        score.warnings.push_back(score.partLabel + " is sung; voice " + printableName(other) + " also has lyrics (" +
                                 std::to_string(count) + " note" + (count == 1 ? "" : "s") +
                                 ") and is left out: pick it with --voice " + printableName(other));
    }
    std::stable_sort(raw.begin(), raw.end(), [](const RawNote& a, const RawNote& b) { return a.note.start < b.note.start; });

    int verses = 0;
    for (const RawNote& r : raw) {
        if (!r.lyrics.empty()) verses = std::max(verses, r.lyrics.rbegin()->first);
    }
    score.verses = std::max(verses, 1);
    if (selection.verse < 1 || selection.verse > score.verses) {
        throw ImportError(score.partLabel + " has " + std::to_string(score.verses) + " verse" +
                          (score.verses == 1 ? "" : "s") + ", not verse " + std::to_string(selection.verse));
    }

    for (RawNote& r : raw) r.verse = selection.verse;
    if (selection.unfold) {
        flow.resize(starts.size());
        const std::vector<PlayedMeasure> order = unfoldMeasures(flow, kMaxPlayedMeasures);
        raw = notesInPlayOrder(raw, order, starts, lengths, flow, selection.verse, &score.warnings);
        std::vector<double> played(order.size());
        for (size_t j = 1; j < order.size(); ++j) played[j] = played[j - 1] + lengths[order[j - 1].measure];
        // The bars as played, each with its written number (a repeat numbers them again).
        std::vector<Bar> playedBars;
        for (size_t j = 0; j < order.size(); ++j) {
            const size_t m = order[j].measure;
            playedBars.push_back({played[j], m < score.bars.size() ? score.bars[m].number : std::to_string(m + 1)});
        }
        score.bars = std::move(playedBars);
        score.tempi = marksInPlayOrder<TempoChange>(writtenTempi, tempoPlaces, nullptr, TempoChange{}, order, starts, played);
        normaliseTempi(score.tempi);
        std::vector<MarkPlace> dynamicsPlaces;
        for (const DynamicsMark& m : dynamics) dynamicsPlaces.push_back(placeOf(dynamicsStarts, m.at));
        std::vector<DynamicsMark> writtenDynamics = dynamics;
        std::stable_sort(writtenDynamics.begin(), writtenDynamics.end(),
                         [](const DynamicsMark& a, const DynamicsMark& b) { return a.at < b.at; });
        dynamics = marksInPlayOrder(dynamics, dynamicsPlaces, &writtenDynamics, DynamicsMark{0.0, kNeutralDynamics},
                                    order, starts, played);
        hairpins = hairpinsInPlayOrder(hairpins, dynamicsStarts, order, starts, played);
    }

    // Ties: a note that stops a tie extends the open tied note of its pitch that ends where
    // it starts.
    std::map<int, size_t> openTies;  // pitch -> index into score.notes
    std::map<std::string, size_t> languages;  // xml:lang of the sung lyrics -> lyrics
    for (RawNote& r : raw) {
        if (r.tieStop) {
            auto it = openTies.find(r.note.pitch);
            if (it != openTies.end() && std::fabs(score.notes[it->second].end - r.note.start) < 1e-6) {
                score.notes[it->second].end = r.note.end;
                score.notes[it->second].breathAfter = score.notes[it->second].breathAfter || r.note.breathAfter;
                if (!r.tieStart) openTies.erase(it);
                continue;
            }
        }
        r.note.verse = r.verse;
        if (auto l = r.lyrics.find(r.verse); l != r.lyrics.end()) {
            readLyric(l->second, r.note);
            ++languages[lyricLanguage(l->second)];
        }
        score.notes.push_back(r.note);
        if (r.tieStart) openTies[r.note.pitch] = score.notes.size() - 1;
        else openTies.erase(r.note.pitch);
    }

    // The lyrics' language: the xml:lang most of them carry, else the credits'.
    languages.erase("");
    for (const auto& [lang, count] : languages) {
        if (score.lyricLanguage.empty() || count > languages[score.lyricLanguage]) score.lyricLanguage = lang;
    }
    for (pugi::xml_node credit = root.child("credit"); credit && score.lyricLanguage.empty();
         credit = credit.next_sibling("credit")) {
        for (pugi::xml_node words : credit.children("credit-words")) {
            if (score.lyricLanguage.empty()) score.lyricLanguage = lowerCase(words.attribute("xml:lang").value());
        }
    }

    // Dynamics in force at each note's start, on the hairpins' curve when there are any;
    // a note's own dynamics attribute wins.
    std::stable_sort(dynamics.begin(), dynamics.end(), [](const DynamicsMark& a, const DynamicsMark& b) { return a.at < b.at; });
    double end = 0.0;
    for (const ScoreNote& n : score.notes) end = std::max(end, n.end);
    score.dynamicsCurve = dynamicsCurve(dynamics, hairpins, end);
    for (ScoreNote& n : score.notes) {
        if (n.dynamics < 0) n.dynamics = dynamicsAt(score.dynamicsCurve, dynamics, n.start);
    }
    reduceToMonophonicLine(score.notes);
    return score;
}

}  // namespace koe_import
