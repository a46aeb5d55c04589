#pragma once
// Small scores built in the tests: a MusicXML document around measure bodies, and a
// Standard MIDI File from tracks of events.

#include <cstdint>
#include <string>
#include <vector>

namespace import_test {

// A partwise score with one part "Voice" (id P1) whose measures are `measures` (the text
// inside each <measure>), numbered from 1; `extraParts` is appended after P1 (whole
// <part> elements, listed in the part-list as "Part 2", "Part 3"...).
inline std::string musicXml(const std::vector<std::string>& measures, const std::vector<std::string>& extraParts = {}) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"4.0\">\n<part-list>\n"
                    "<score-part id=\"P1\"><part-name>Voice</part-name></score-part>\n";
    for (size_t i = 0; i < extraParts.size(); ++i) {
        s += "<score-part id=\"P" + std::to_string(i + 2) + "\"><part-name>Part " + std::to_string(i + 2) +
             "</part-name></score-part>\n";
    }
    s += "</part-list>\n<part id=\"P1\">\n";
    for (size_t i = 0; i < measures.size(); ++i) {
        s += "<measure number=\"" + std::to_string(i + 1) + "\">" + measures[i] + "</measure>\n";
    }
    s += "</part>\n";
    for (const std::string& p : extraParts) s += p + "\n";
    return s + "</score-partwise>\n";
}

// <attributes> with `divisions` per quarter note.
inline std::string divisions(int d) { return "<attributes><divisions>" + std::to_string(d) + "</divisions></attributes>"; }

// A <note> of `step`+`octave` (e.g. "C4", "F#4", "Bb3") lasting `duration` divisions,
// with `inner` added inside the note (lyrics, ties, voice...).
inline std::string note(const std::string& pitch, int duration, const std::string& inner = "") {
    std::string alter;
    if (pitch.size() == 3) alter = pitch[1] == '#' ? "<alter>1</alter>" : "<alter>-1</alter>";
    return "<note><pitch><step>" + pitch.substr(0, 1) + "</step>" + alter + "<octave>" + pitch.substr(pitch.size() - 1) +
           "</octave></pitch><duration>" + std::to_string(duration) + "</duration>" + inner + "</note>";
}

inline std::string rest(int duration) { return "<note><rest/><duration>" + std::to_string(duration) + "</duration></note>"; }

inline std::string lyric(const std::string& text, const std::string& syllabic = "single", int number = 1,
                         bool extend = false) {
    return "<lyric number=\"" + std::to_string(number) + "\"><syllabic>" + syllabic + "</syllabic><text>" + text +
           "</text>" + (extend ? "<extend/>" : "") + "</lyric>";
}

inline std::string tempo(double bpm) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<direction><sound tempo=\"%g\"/></direction>", bpm);
    return buf;
}

// --- Standard MIDI Files ---

inline void varLen(std::string& out, uint32_t v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while (v >>= 7) bytes[n++] = static_cast<char>(0x80 | (v & 0x7F));
    while (n) out += bytes[--n];
}

// A track's event bytes, appended with delta times.
struct Track {
    std::string bytes;
    Track& event(uint32_t delta, std::initializer_list<int> data) {
        varLen(bytes, delta);
        for (int b : data) bytes += static_cast<char>(b);
        return *this;
    }
    Track& meta(uint32_t delta, int type, const std::string& text) {
        varLen(bytes, delta);
        bytes += static_cast<char>(0xFF);
        bytes += static_cast<char>(type);
        varLen(bytes, static_cast<uint32_t>(text.size()));
        bytes += text;
        return *this;
    }
    Track& tempo(uint32_t delta, uint32_t usPerQuarter) {
        return meta(delta, 0x51, std::string{static_cast<char>(usPerQuarter >> 16), static_cast<char>(usPerQuarter >> 8),
                                             static_cast<char>(usPerQuarter)});
    }
    Track& end(uint32_t delta = 0) { return meta(delta, 0x2F, ""); }
};

inline std::string be(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

inline std::string midiFile(int format, int division, const std::vector<Track>& tracks) {
    std::string s = "MThd" + be(6, 4) + be(format, 2) + be(static_cast<uint32_t>(tracks.size()), 2) + be(division, 2);
    for (const Track& t : tracks) s += "MTrk" + be(static_cast<uint32_t>(t.bytes.size()), 4) + t.bytes;
    return s;
}

}  // namespace import_test
