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

std::optional<double> parseNumber(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    if (*text == '\0') return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (end == text || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The first decimal number inside free text ("c. 120" gives 120), if any.
std::optional<double> firstNumberIn(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            if (std::isfinite(v)) return v;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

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
    if (it == table.end()) return std::nullopt;
    return it->second;
}

int velocityOfPercent(double percent) {
    return static_cast<int>(std::clamp(std::lround(percent * kForteVelocity / 100.0), 0L, 127L));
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
    std::map<int, pugi::xml_node> lyrics;  // verse number -> <lyric>
};

struct Mark {
    double at;
    int value;
};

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
    for (pugi::xml_node t : lyric.children("text")) text += t.text().get();
    text = trimHyphens(text);
    if (!text.empty()) {
        note.lyricKind = LyricKind::Syllable;
        note.lyric = text;
    } else if (lyric.child("extend")) {
        note.lyricKind = LyricKind::Extend;
    }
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
            measureStart = maxPos_;
            lengths_.push_back(maxPos_ - starts_.back());
        }
    }

    std::vector<RawNote>& notes() { return notes_; }
    // Per measure (from 0): where it starts in the written order, how long it lasts
    // (quarter notes) and its repeat marks.
    const std::vector<double>& measureStarts() const { return starts_; }
    const std::vector<double>& measureLengths() const { return lengths_; }
    const std::vector<MeasureMarks>& flow() const { return flow_; }
    std::vector<Mark>& dynamics() { return dynamics_; }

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
            transpose_ = static_cast<int>(std::lround(std::clamp(chromatic.value_or(0.0), -96.0, 96.0))) +
                         12 * static_cast<int>(std::lround(std::clamp(octave.value_or(0.0), -8.0, 8.0)));
        }
    }

    // The <duration> of an element in quarter notes.
    double duration(pugi::xml_node element) {
        pugi::xml_node d = element.child("duration");
        if (!d) return 0.0;
        if (divisions_ <= 0.0) fail("a duration before any <divisions>");
        const auto v = parseNumber(d.text().get());
        if (!v || *v < 0.0) fail("duration \"" + std::string(d.text().get()) + "\" is not a number of divisions");
        const double q = *v / divisions_;
        if (q > kMaxDurationQuarters) fail("duration of " + std::string(d.text().get()) + " divisions is absurdly long");
        return q;
    }

    void readNote(pugi::xml_node n) {
        if (n.child("grace")) return;  // takes no time and is not sung
        const bool chord = static_cast<bool>(n.child("chord"));
        const double dur = duration(n);
        const double start = chord ? lastStart_ : pos_;
        if (!chord) {
            lastStart_ = pos_;
            pos_ += dur;
        }
        if (n.child("cue") || n.child("rest") || !n.child("pitch") || !collectNotes_) return;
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
        raw.voice = n.child("voice") ? n.child("voice").text().get() : "1";
        for (pugi::xml_node tie : n.children("tie")) {
            const std::string_view type = tie.attribute("type").value();
            raw.tieStart |= type == "start";
            raw.tieStop |= type == "stop";
        }
        for (pugi::xml_node tied : n.child("notations").children("tied")) {
            const std::string_view type = tied.attribute("type").value();
            raw.tieStart |= type == "start";
            raw.tieStop |= type == "stop";
        }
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
                auto perMinute = firstNumberIn(metronome.child("per-minute").text().get());
                if (unit > 0.0 && perMinute) addTempo(tempi, at, *perMinute * unit);
            }
            if (pugi::xml_node dyn = type.child("dynamics")) {
                for (pugi::xml_node mark : dyn.children()) {
                    if (auto v = markVelocity(mark.name())) dynamics_.push_back({at, *v});
                }
            }
        }
        if (sound) readSound(sound, at, tempi);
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
    double divisions_ = 0.0;  // divisions per quarter note; 0 until <divisions>
    int transpose_ = 0;       // semitones from written to sounding pitch
    double pos_ = 0.0;        // quarter notes
    double maxPos_ = 0.0;
    double lastStart_ = 0.0;  // start of the last non-chord note, for <chord/> members
    std::vector<RawNote> notes_;
    std::vector<Mark> dynamics_;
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
    pugi::xml_node node;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string describeParts(const std::vector<PartInfo>& parts) {
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(i + 1) + " (" + parts[i].id + (parts[i].name.empty() ? "" : " \"" + parts[i].name + "\"") + ")";
    }
    return list.empty() ? "none" : list;
}

size_t choosePart(const std::vector<PartInfo>& parts, const std::string& wanted) {
    if (parts.empty()) throw ImportError("the score has no <part>");
    if (wanted.empty()) {
        for (size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].node.select_node(".//note/lyric")) return i;
        }
        return 0;
    }
    if (auto n = parseNumber(wanted.c_str()); n && *n == std::floor(*n)) {
        if (*n >= 1 && *n <= static_cast<double>(parts.size())) return static_cast<size_t>(*n) - 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].id == wanted || parts[i].name == wanted) return i;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (equalsIgnoringCase(parts[i].name, wanted) || equalsIgnoringCase(parts[i].id, wanted)) return i;
    }
    throw ImportError("no part \"" + wanted + "\" (parts: " + describeParts(parts) + ")");
}

}  // namespace

Score readMusicXml(std::string_view xml, const PartSelection& selection) {
    pugi::xml_document doc;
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

    // Part names by id (of several score-parts with one id, the last names it).
    std::map<std::string, std::string, std::less<>> names;
    for (pugi::xml_node sp : root.child("part-list").children("score-part")) {
        names.insert_or_assign(sp.attribute("id").value(), sp.child("part-name").text().get());
    }
    std::vector<PartInfo> parts;
    for (pugi::xml_node p : root.children("part")) {
        PartInfo info{p.attribute("id").value(), {}, p};
        if (auto it = names.find(info.id); it != names.end()) info.name = it->second;
        parts.push_back(info);
    }
    const size_t chosen = choosePart(parts, selection.part);

    Score score;
    score.format = "MusicXML";
    std::vector<RawNote> raw;
    std::vector<Mark> dynamics;
    std::vector<MarkPlace> tempoPlaces;  // where each of score.tempi was written
    std::vector<MarkPlace> dynamicsPlaces;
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
            dynamics = std::move(walker.dynamics());
            starts = walker.measureStarts();
            lengths = walker.measureLengths();
            for (const Mark& m : dynamics) dynamicsPlaces.push_back(placeOf(starts, m.at));
        }
    }
    const PartInfo& part = parts[chosen];
    score.partLabel = "part " + std::to_string(chosen + 1) + " (" + part.id + (part.name.empty() ? "" : " \"" + part.name + "\"") + ")";
    if (raw.empty()) throw ImportError(score.partLabel + " has no pitched notes");

    // The voice: as asked, else voice 1, else the first voice of the part.
    std::string voice = selection.voice.empty() ? "1" : selection.voice;
    const bool hasVoice = std::any_of(raw.begin(), raw.end(), [&](const RawNote& r) { return r.voice == voice; });
    if (!hasVoice && !selection.voice.empty()) throw ImportError(score.partLabel + " has no voice " + voice);
    if (!hasVoice) voice = raw.front().voice;
    std::erase_if(raw, [&](const RawNote& r) { return r.voice != voice; });
    score.partLabel += ", voice " + voice;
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
        score.tempi = marksInPlayOrder<TempoChange>(score.tempi, tempoPlaces, nullptr, TempoChange{}, order, starts, played);
        std::vector<Mark> writtenDynamics = dynamics;
        std::stable_sort(writtenDynamics.begin(), writtenDynamics.end(),
                         [](const Mark& a, const Mark& b) { return a.at < b.at; });
        dynamics = marksInPlayOrder(dynamics, dynamicsPlaces, &writtenDynamics, Mark{0.0, kNeutralDynamics}, order,
                                    starts, played);
    }

    // Ties: a note that stops a tie extends the open tied note of its pitch that ends where
    // it starts.
    std::map<int, size_t> openTies;  // pitch -> index into score.notes
    for (RawNote& r : raw) {
        if (r.tieStop) {
            auto it = openTies.find(r.note.pitch);
            if (it != openTies.end() && std::fabs(score.notes[it->second].end - r.note.start) < 1e-6) {
                score.notes[it->second].end = r.note.end;
                if (!r.tieStart) openTies.erase(it);
                continue;
            }
        }
        r.note.verse = r.verse;
        if (auto l = r.lyrics.find(r.verse); l != r.lyrics.end()) readLyric(l->second, r.note);
        score.notes.push_back(r.note);
        if (r.tieStart) openTies[r.note.pitch] = score.notes.size() - 1;
        else openTies.erase(r.note.pitch);
    }

    // Dynamics in force at each note's start (64 before the first mark); a note's own
    // dynamics attribute wins.
    std::stable_sort(dynamics.begin(), dynamics.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
    size_t mark = 0;
    int value = kNeutralDynamics;
    for (ScoreNote& n : score.notes) {  // in start order
        while (mark < dynamics.size() && dynamics[mark].at <= n.start + kEpsilon) value = dynamics[mark++].value;
        if (n.dynamics < 0) n.dynamics = value;
    }
    reduceToMonophonicLine(score.notes);
    normaliseTempi(score.tempi);
    return score;
}

}  // namespace koe_import
