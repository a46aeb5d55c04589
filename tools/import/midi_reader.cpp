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

struct TrackNotes {
    std::vector<ScoreNote> notes;   // every channel, in note-on order
    std::vector<int> channels;      // channel of each note
    std::vector<int64_t> ticks;     // note-on tick of each note
    std::vector<const MidiEvent*> lyrics;
    std::vector<const MidiEvent*> texts;
    std::string name;
};

// Text events that a karaoke file uses as lyrics: "@" headers are dropped, the "/" (new
// line) and "\" (new paragraph) markers stripped.
bool karaokeSyllable(std::string& text) {
    if (!text.empty() && text[0] == '@') return false;
    while (!text.empty() && (text[0] == '/' || text[0] == '\\')) text.erase(0, 1);
    return true;
}

// Cleans a lyric event: line ends, blanks and the hyphens of split words go; a lone
// continuation mark ("-", "_", "~", "+") becomes an Extend.
void setLyric(ScoreNote& note, std::string text) {
    auto isTrim = [](char c) { return c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    const bool continuation = text.find_first_not_of(" \t\r\n") != std::string::npos &&
                              text.find_first_not_of("-_~+ \t\r\n") == std::string::npos;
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
}

TrackNotes collect(const MidiTrack& track, int number, const std::function<double(int64_t)>& quarters) {
    TrackNotes out;
    // Open notes per channel and key, oldest first: a note-off ends the oldest.
    std::map<int, std::deque<size_t>> open;
    for (const MidiEvent& e : track.events) {
        switch (e.kind) {
            case MidiEvent::Kind::NoteOn: {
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
                break;
            }
            case MidiEvent::Kind::NoteOff: {
                auto it = open.find(e.channel * 128 + e.key);
                if (it != open.end() && !it->second.empty()) {
                    out.notes[it->second.front()].end = quarters(e.tick);
                    it->second.pop_front();
                }
                break;
            }
            case MidiEvent::Kind::Lyric: out.lyrics.push_back(&e); break;
            case MidiEvent::Kind::Text: out.texts.push_back(&e); break;
            case MidiEvent::Kind::TrackName:
                if (out.name.empty()) out.name = e.text;
                break;
            case MidiEvent::Kind::Tempo:
            case MidiEvent::Kind::TimeSignature: break;
        }
    }
    return out;
}

// The lyric events of a track: its lyric meta-events, else its karaoke text events.
std::vector<const MidiEvent*> lyricEvents(const TrackNotes& t) {
    if (!t.lyrics.empty()) return t.lyrics;
    std::vector<const MidiEvent*> out;
    for (const MidiEvent* e : t.texts) {
        std::string text = e->text;
        if (karaokeSyllable(text)) out.push_back(e);
    }
    return out;
}

// Bars recorded at most: far beyond any song (a bar a second for a day), so that a
// hostile file cannot make millions of comment lines.
constexpr size_t kMaxBars = 100000;

// A time signature this little after a bar line (quarter notes; a 32nd note) is that
// bar's: exporters put them on bar lines, some a tick or so late.
constexpr double kMeterSlack = 0.125;

// The bars the file's time signatures make, numbered from 1, from the start to `end`
// (quarter notes): a meter holds from the bar line at (or just before) its event on, and
// 4/4 before the first. None when the file has no time signature (its meter is not known).
template <class Quarters>
std::vector<Bar> barsOfMeters(const MidiFile& file, Quarters quarters, double end) {
    std::vector<std::pair<double, double>> meters;  // (at, quarters per bar)
    for (const MidiTrack& t : file.tracks) {
        for (const MidiEvent& e : t.events) {
            if (e.kind == MidiEvent::Kind::TimeSignature) {
                meters.emplace_back(quarters(e.tick), e.beats * 4.0 / static_cast<double>(1 << e.beatPower));
            }
        }
    }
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

Score readMidi(std::string_view data, const MidiSelection& selection) {
    const MidiFile file = readMidiFile(data);
    Score score;
    score.format = "MIDI";
    const bool smpte = file.ticksPerQuarter == 0;
    auto quarters = [&](int64_t tick) {
        return smpte ? static_cast<double>(tick) / file.ticksPerSecond * kSmpteQuartersPerSecond
                     : static_cast<double>(tick) / file.ticksPerQuarter;
    };
    if (!smpte) {
        for (const MidiTrack& t : file.tracks) {
            for (const MidiEvent& e : t.events) {
                if (e.kind == MidiEvent::Kind::Tempo) score.tempi.push_back({quarters(e.tick), 60.0e6 / e.tempo});
            }
        }
    }
    std::vector<TrackNotes> tracks;
    for (size_t i = 0; i < file.tracks.size(); ++i) tracks.push_back(collect(file.tracks[i], static_cast<int>(i) + 1, quarters));

    size_t chosen = tracks.size();
    if (!selection.track.empty()) {
        const std::string& w = selection.track;
        if (w.find_first_not_of("0123456789") == std::string::npos && w.size() < 6) {
            const size_t n = std::stoul(w);
            if (n >= 1 && n <= tracks.size()) chosen = n - 1;
        }
        for (size_t i = 0; i < tracks.size() && chosen == tracks.size(); ++i) {
            if (tracks[i].name == w) chosen = i;
        }
        if (chosen == tracks.size()) {
            std::string list;
            for (size_t i = 0; i < tracks.size(); ++i) {
                if (i) list += ", ";
                list += std::to_string(i + 1) + (tracks[i].name.empty() ? "" : " \"" + tracks[i].name + "\"");
            }
            throw ImportError("no track \"" + w + "\" (tracks: " + (list.empty() ? "none" : list) + ")");
        }
    } else {
        size_t best = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].notes.empty()) continue;
            const size_t count = lyricEvents(tracks[i]).size();
            if (chosen == tracks.size() || count > best) {
                chosen = i;
                best = count;
            }
        }
        if (chosen == tracks.size()) throw ImportError("no track has notes");
    }
    TrackNotes& track = tracks[chosen];
    score.partLabel = "track " + std::to_string(chosen + 1) + (track.name.empty() ? "" : " (\"" + track.name + "\")");
    if (selection.verse != 1) {
        throw ImportError("a MIDI file has 1 verse, not verse " + std::to_string(selection.verse));
    }

    // Lyrics: the track's own, else those of the track with most lyric events (a karaoke
    // file keeps its words in a track of their own).
    std::vector<const MidiEvent*> lyrics = lyricEvents(track);
    bool karaoke = track.lyrics.empty();
    if (lyrics.empty()) {
        for (const TrackNotes& t : tracks) {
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
    std::vector<int64_t> lyricTicks;
    for (const MidiEvent* e : lyrics) lyricTicks.push_back(e->tick);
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
    for (size_t i = 0; i < track.notes.size(); ++i) {
        if (track.channels[i] == channel) score.notes.push_back(track.notes[i]);
    }

    // Lyric bytes to UTF-8.
    TextEncoding encoding = selection.encoding;
    if (selection.detectEncoding) {
        std::string all;
        for (const MidiEvent* e : lyrics) all += e->text;
        encoding = detectEncoding(all);
    }
    reduceToMonophonicLine(score.notes);
    // Each lyric sings on the first note that starts at or after it. Of several lyrics
    // before one note the latest counts (earlier ones are labels, such as a karaoke
    // track's description); lyrics at the same tick are sung together.
    std::stable_sort(lyrics.begin(), lyrics.end(), [](const MidiEvent* a, const MidiEvent* b) { return a->tick < b->tick; });
    std::vector<int64_t> lyricTickOf(score.notes.size(), -1);
    size_t next = 0;
    for (const MidiEvent* e : lyrics) {
        std::string text = e->text;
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
    normaliseTempi(score.tempi);
    if (!smpte) score.bars = barsOfMeters(file, quarters, score.notes.empty() ? 0.0 : score.notes.back().end);
    return score;
}

}  // namespace koe_import
