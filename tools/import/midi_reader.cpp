#include "import/midi_reader.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>

#include "import/import_error.h"
#include "import/midi_file.h"

namespace koe_import {

namespace {

constexpr int kDrumChannel = 9;  // MIDI channel 10 carries percussion, never a melody
// Quarter notes per second of SMPTE-timed files, which carry no tempo: 120 beats per minute.
constexpr double kSmpteQuartersPerSecond = 2.0;
// The longest silence (quarter notes: a 32nd note) between a sung note and a note without a
// lyric that still makes the latter continue the syllable, as a melisma. Exporters end each
// note a tick or a few early (Verovio and abc2midi by 1 tick, articulation by a few per
// cent of the note); a written rest in a vocal line is a 16th or longer.
constexpr double kMelismaGapQuarters = 0.125;

// Text events a track needs (beside "@" headers) for them to be read as its words.
constexpr size_t kMinKaraokeWords = 2;

// What the choice of a track looks at: its name, its note-ons and its words.
struct TrackSketch {
    size_t noteOns = 0;
    std::vector<const MidiEvent*> lyrics;
    std::vector<const MidiEvent*> texts;
    std::string rawName;   // the first track-name event's bytes
    std::string name;      // the same in UTF-8, printable
};

// The chosen track's notes.
struct TrackNotes {
    std::vector<ScoreNote> notes;   // every channel, in note-on order
    std::vector<int> channels;      // channel of each note
    std::vector<int64_t> ticks;     // note-on tick of each note
};

// Text events that a karaoke file uses as lyrics: "@" headers are dropped, the "/" (new
// line) and "\" (new paragraph) markers stripped.
bool karaokeSyllable(std::string& text) {
    if (!text.empty() && text[0] == '@') return false;
    text.erase(0, std::min(text.size(), text.find_first_not_of("/\\")));
    return true;
}

// Cleans a lyric event: line ends, blanks and the hyphens of split words go; a lone
// continuation mark ("-", "_", "~", "+") becomes an Extend.
void setLyric(ScoreNote& note, std::string text) {
    auto isTrim = [](char c) { return c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    const bool continuation = text.find_first_not_of(" \t\r\n") != std::string::npos &&
                              text.find_first_not_of("-_~+ \t\r\n") == std::string::npos;
    const size_t last = text.find_last_not_of(" \t\r\n");
    const bool hyphenAfter = last != std::string::npos && text[last] == '-';  // the word goes on
    while (!text.empty() && isTrim(text.back())) text.pop_back();
    size_t b = 0;
    while (b < text.size() && isTrim(text[b])) ++b;
    text.erase(0, b);
    if (continuation) {
        if (note.lyricKind == LyricKind::None) note.lyricKind = LyricKind::Extend;
        return;
    }
    if (text.empty()) return;
    if (note.lyricKind == LyricKind::Syllable) {
        note.lyric += text;  // two lyric events on one note sing together
    } else {
        note.lyricKind = LyricKind::Syllable;
        note.lyric = text;
    }
    note.wordContinues = hyphenAfter;
}

TrackSketch sketch(const MidiTrack& track, const MidiSelection& selection) {
    TrackSketch out;
    for (const MidiEvent& e : track.events) {
        switch (e.kind) {
            case MidiEvent::Kind::NoteOn: ++out.noteOns; break;
            case MidiEvent::Kind::Lyric: out.lyrics.push_back(&e); break;
            case MidiEvent::Kind::Text: out.texts.push_back(&e); break;
            case MidiEvent::Kind::TrackName:
                if (out.rawName.empty()) out.rawName = e.text;
                break;
            default: break;
        }
    }
    // A name in the encoding asked for, else as detected; Latin-1 takes any bytes.
    std::string utf8;
    const TextEncoding encoding = selection.detectEncoding ? detectEncoding(out.rawName) : selection.encoding;
    if (!convertText(out.rawName, encoding, TextEncoding::Utf8, &utf8)) {
        convertText(out.rawName, TextEncoding::Latin1, TextEncoding::Utf8, &utf8);
    }
    out.name = printableName(utf8);
    return out;
}

TrackNotes collect(const MidiTrack& track, size_t noteOns, int number, const std::function<double(int64_t)>& quarters) {
    TrackNotes out;
    out.notes.reserve(noteOns);
    out.channels.reserve(noteOns);
    out.ticks.reserve(noteOns);
    // Open notes per channel and key, oldest first: a note-off ends the oldest.
    std::map<int, std::deque<size_t>> open;
    for (const MidiEvent& e : track.events) {
        if (e.kind == MidiEvent::Kind::NoteOn) {
            ScoreNote n;
            n.start = quarters(e.tick);
            n.end = quarters(track.endTick);
            n.pitch = e.key;
            n.dynamics = e.velocity;
            n.place = "track " + std::to_string(number) + ", tick " + std::to_string(e.tick);
            open[e.channel * 128 + e.key].push_back(out.notes.size());
            out.notes.push_back(std::move(n));
            out.channels.push_back(e.channel);
            out.ticks.push_back(e.tick);
        } else if (e.kind == MidiEvent::Kind::NoteOff) {
            auto it = open.find(e.channel * 128 + e.key);
            if (it != open.end() && !it->second.empty()) {
                out.notes[it->second.front()].end = quarters(e.tick);
                it->second.pop_front();
            }
        }
    }
    return out;
}

// The lyric events of a track: its lyric meta-events, else its karaoke text events when it
// has two or more.
std::vector<const MidiEvent*> lyricEvents(const TrackSketch& t) {
    if (!t.lyrics.empty()) return t.lyrics;
    std::vector<const MidiEvent*> out;
    for (const MidiEvent* e : t.texts) {
        if (e->text.empty() || e->text[0] != '@') out.push_back(e);
    }
    // A lone text event is a label (a take's or a track's name), not words.
    if (out.size() < kMinKaraokeWords) out.clear();
    return out;
}

// The track read when none is asked for: of the tracks with notes, the first with at least
// half as many lyric events as the one with most (as MusicXML parts are chosen), else the
// first; tracks.size() when no track has notes.
size_t defaultTrack(const std::vector<TrackSketch>& tracks) {
    std::vector<size_t> counts(tracks.size(), 0);
    size_t most = 0;
    size_t first = tracks.size();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].noteOns == 0) continue;
        if (first == tracks.size()) first = i;
        counts[i] = lyricEvents(tracks[i]).size();
        most = std::max(most, counts[i]);
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].noteOns > 0 && most > 0 && 2 * counts[i] >= most) return i;
    }
    return first;
}

std::string labelOf(const std::vector<TrackSketch>& tracks, size_t i) {
    return "track " + std::to_string(i + 1) + (tracks[i].name.empty() ? "" : " (\"" + tracks[i].name + "\")");
}

std::vector<PartSummary> summaries(const std::vector<TrackSketch>& tracks) {
    std::vector<PartSummary> out;
    out.reserve(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        out.push_back({labelOf(tracks, i), tracks[i].noteOns, lyricEvents(tracks[i]).size(), false});
    }
    if (const size_t d = defaultTrack(tracks); d < tracks.size()) out[d].byDefault = true;
    return out;
}

// Bars recorded at most: far beyond any song (a bar a second for a day), so that a
// hostile file cannot make millions of comment lines.
constexpr size_t kMaxBars = 100000;

// A time signature this little after a bar line (quarter notes; a 32nd note) is that
// bar's: exporters put them on bar lines, some a tick or so late.
constexpr double kMeterSlack = 0.125;

// The bars the file's time signatures make, numbered from 1, from the start to `end`
// (quarter notes): `meters` holds each signature's place and its bar's length in quarter
// notes; a meter holds from the bar line at (or just before) its event on, and 4/4 before
// the first. None when the file has no time signature (its meter is not known).
std::vector<Bar> barsOfMeters(std::vector<std::pair<double, double>> meters, double end) {
    if (meters.empty()) return {};
    std::stable_sort(meters.begin(), meters.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Bar> bars;
    double length = 4.0;  // 4/4 until the first time signature
    size_t next = 0;
    for (double at = 0.0; at < end - 1e-9 && bars.size() < kMaxBars;) {
        while (next < meters.size() && meters[next].first <= at + kMeterSlack) length = meters[next++].second;
        bars.push_back({at, std::to_string(bars.size() + 1)});
        at += length;
    }
    return bars;
}

}  // namespace

std::vector<PartSummary> listMidiTracks(std::string_view data, const MidiSelection& selection) {
    const MidiFile file = readMidiFile(data);
    std::vector<TrackSketch> tracks;
    tracks.reserve(file.tracks.size());
    for (const MidiTrack& t : file.tracks) tracks.push_back(sketch(t, selection));
    return summaries(tracks);
}

Score readMidi(std::string_view data, const MidiSelection& selection) {
    MidiFile file = readMidiFile(data);
    Score score;
    score.format = "MIDI";
    const bool smpte = file.ticksPerQuarter == 0;
    auto quarters = [&](int64_t tick) {
        return smpte ? static_cast<double>(tick) / file.ticksPerSecond * kSmpteQuartersPerSecond
                     : static_cast<double>(tick) / file.ticksPerQuarter;
    };
    std::vector<std::pair<double, double>> meters;  // time signatures: place, quarters per bar
    if (!smpte) {
        for (const MidiTrack& t : file.tracks) {
            for (const MidiEvent& e : t.events) {
                if (e.kind == MidiEvent::Kind::Tempo) score.tempi.push_back({quarters(e.tick), 60.0e6 / e.tempo});
                if (e.kind == MidiEvent::Kind::TimeSignature) {
                    meters.emplace_back(quarters(e.tick), e.beats * 4.0 / static_cast<double>(1 << e.beatPower));
                }
            }
        }
    }
    std::vector<TrackSketch> tracks;
    tracks.reserve(file.tracks.size());
    for (const MidiTrack& t : file.tracks) tracks.push_back(sketch(t, selection));

    size_t chosen = tracks.size();
    if (!selection.track.empty()) {
        const std::string& w = selection.track;
        if (w.find_first_not_of("0123456789") == std::string::npos && w.size() < 6) {
            const size_t n = std::stoul(w);
            if (n >= 1 && n <= tracks.size()) chosen = n - 1;
        }
        for (size_t i = 0; i < tracks.size() && chosen == tracks.size(); ++i) {
            if (tracks[i].rawName == w || tracks[i].name == w || labelOf(tracks, i) == w) chosen = i;
        }
        if (chosen == tracks.size()) {
            std::string list;
            for (size_t i = 0; i < tracks.size(); ++i) {
                if (i) list += ", ";
                list += std::to_string(i + 1) + (tracks[i].name.empty() ? "" : " \"" + tracks[i].name + "\"");
            }
            throw ImportError("no track \"" + printableName(w) + "\" (tracks: " + (list.empty() ? "none" : list) + ")");
        }
    } else {
        chosen = defaultTrack(tracks);
        if (chosen == tracks.size()) throw ImportError("no track has notes");
    }
    score.parts = summaries(tracks);
    score.chosenPart = chosen;
    score.partLabel = score.parts[chosen].label;
    if (selection.verse != 1) {
        throw ImportError("a MIDI file has 1 verse, not verse " + std::to_string(selection.verse));
    }
    const TrackSketch& sketched = tracks[chosen];
    TrackNotes track = collect(file.tracks[chosen], tracks[chosen].noteOns, static_cast<int>(chosen) + 1, quarters);

    // Lyrics: the track's own, else those of the track with most lyric events (a karaoke
    // file keeps its words in a track of their own).
    std::vector<const MidiEvent*> lyrics = lyricEvents(sketched);
    bool karaoke = sketched.lyrics.empty();
    if (lyrics.empty()) {
        for (const TrackSketch& t : tracks) {
            std::vector<const MidiEvent*> l = lyricEvents(t);
            if (l.size() > lyrics.size()) {
                lyrics = std::move(l);
                karaoke = t.lyrics.empty();
            }
        }
    }

    // The melody channel: the channel (not percussion, unless there is no other) with most
    // notes that start on a lyric, then with most notes.
    std::array<long, 16> onLyric{}, count{};
    // The words kept apart, so that the file's events are freed before the line is made.
    struct Word {
        int64_t tick;
        std::string text;
    };
    std::vector<Word> words;
    words.reserve(lyrics.size());
    for (const MidiEvent* e : lyrics) words.push_back({e->tick, e->text});
    lyrics = {};
    tracks = {};
    file.tracks = {};
    std::vector<int64_t> lyricTicks;
    lyricTicks.reserve(words.size());
    for (const Word& w : words) lyricTicks.push_back(w.tick);
    std::sort(lyricTicks.begin(), lyricTicks.end());
    for (size_t i = 0; i < track.notes.size(); ++i) {
        const int c = track.channels[i];
        ++count[c];
        onLyric[c] += std::binary_search(lyricTicks.begin(), lyricTicks.end(), track.ticks[i]);
    }
    int channel = -1;
    for (int c = 0; c < 16; ++c) {
        if (count[c] == 0 || (c == kDrumChannel && channel >= 0)) continue;
        if (channel < 0 || channel == kDrumChannel ||
            std::make_pair(onLyric[c], count[c]) > std::make_pair(onLyric[channel], count[channel])) {
            channel = c;
        }
    }
    if (channel < 0) throw ImportError(score.partLabel + " has no notes");
    size_t kept = 0;  // the melody channel's notes, moved to the front in place
    for (size_t i = 0; i < track.notes.size(); ++i) {
        if (track.channels[i] != channel) continue;
        if (kept != i) track.notes[kept] = std::move(track.notes[i]);
        ++kept;
    }
    track.notes.resize(kept);
    score.notes = std::move(track.notes);
    track = TrackNotes{};

    // Lyric bytes to UTF-8.
    TextEncoding encoding = selection.encoding;
    if (selection.detectEncoding) {
        std::string all;
        for (const Word& w : words) all += w.text;
        encoding = detectEncoding(all);
    }
    reduceToMonophonicLine(score.notes);
    // Each lyric sings on the first note that starts at or after it. Of several lyrics
    // before one note the latest counts (earlier ones are labels, such as a karaoke
    // track's description); lyrics at the same tick are sung together.
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.tick < b.tick; });
    std::vector<int64_t> lyricTickOf(score.notes.size(), -1);
    size_t next = 0;
    for (Word& w : words) {
        const Word* e = &w;
        std::string text = std::move(w.text);
        if (karaoke) karaokeSyllable(text);
        std::string utf8;
        if (!convertText(text, encoding, TextEncoding::Utf8, &utf8)) {
            throw ImportError("track " + std::to_string(chosen + 1) + ", tick " + std::to_string(e->tick) +
                              ": a lyric that is not " + displayName(encoding) + " text");
        }
        const double at = quarters(e->tick);
        while (next < score.notes.size() && score.notes[next].start < at - 1e-9) ++next;
        if (next == score.notes.size()) break;
        ScoreNote& note = score.notes[next];
        if (lyricTickOf[next] >= 0 && lyricTickOf[next] < e->tick) {
            note.lyricKind = LyricKind::None;
            note.lyric.clear();
        }
        lyricTickOf[next] = e->tick;
        setLyric(note, utf8);
    }
    // A note without a lyric right after a sung one (a gap of a 32nd note at most)
    // continues its syllable, as a melisma.
    bool sung = false;
    for (size_t i = 0; i < score.notes.size(); ++i) {
        ScoreNote& n = score.notes[i];
        if (n.lyricKind != LyricKind::None) {
            sung = true;
        } else if (sung && n.start - score.notes[i - 1].end <= kMelismaGapQuarters + 1e-9) {
            n.lyricKind = LyricKind::Extend;
        } else {
            sung = false;
        }
    }
    normaliseTempi(score.tempi);
    score.bars = barsOfMeters(std::move(meters), score.notes.empty() ? 0.0 : score.notes.back().end);
    return score;
}

}  // namespace koe_import
