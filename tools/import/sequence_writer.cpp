/*
 * Builds the sequence text in one string, section by section, from the header's comments to the
 * optional dynamics curve. The notes are walked twice, once for the event list and once for their
 * blocks, and a note's index in the vector is the ID that ties its event to its block. Notes and
 * curve points are written in the order given, without sorting or range checks.
 */
#include "import/sequence_writer.h"

namespace koe_import {

std::string formatSequence(const SequenceHeader& header, const std::vector<SequenceNote>& notes,
                           const std::vector<CurvePoint>& dynamics) {
    std::string out;
    // Reserved whole (a note's lines take up to 100 bytes beside its lyric; usually 80), so
    // that a long song is not copied as the text grows.
    size_t size = header.tempo.size() + header.otoPath.size() + 64;
    for (const std::string& line : header.comments) size += line.size() + 4;
    for (const SequenceNote& n : notes) size += 100 + n.lyric.size();
    out.reserve(size);
    for (std::string line : header.comments) {
        // A line break left in would end the "//" comment early and turn the rest into sequence
        // content.
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        out += "// " + line + "\n";
    }
    for (const auto& [clock, number] : header.bars) out += "//@bar " + std::to_string(clock) + " " + number + "\n";
    out += "\n[Tempo]\n" + header.tempo + "\n";
    if (!header.otoPath.empty()) out += "\n[oto.ini]\n" + header.otoPath + "\n";
    out += "\n[EventList]\n";
    int64_t end = header.end;
    for (size_t i = 0; i < notes.size(); ++i) {
        out += std::to_string(notes[i].clock) + "=ID#" + std::to_string(i) + "\n";
        // EOS must not precede any note's end: with a header end of 1920, a note at 1440 of length
        // 960 moves it to 2400.
        end = std::max(end, notes[i].clock + notes[i].length);
    }
    out += std::to_string(end) + "=EOS\n";
    for (size_t i = 0; i < notes.size(); ++i) {
        const SequenceNote& n = notes[i];
        out += "\n[ID#" + std::to_string(i) + "]\nType=Anote\nLength=" + std::to_string(n.length) +
               "\nNote#=" + std::to_string(n.noteNumber) + "\nDynamics=" + std::to_string(n.dynamics) +
               "\nLyric=" + n.lyric + "\n";
    }
    if (!dynamics.empty()) {
        out += "\n[DynamicsBPList]\n";
        for (const CurvePoint& p : dynamics) out += std::to_string(p.clock) + "=" + std::to_string(p.value) + "\n";
    }
    return out;
}

}  // namespace koe_import
