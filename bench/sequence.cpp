// Reading speed of the sequence reader and the note lookup of the render loop. Generates
// songs of 5,000, 10,000 and 20,000 notes (each with a note block and a vibrato handle
// block) and a 10,000-line oto.ini in a temporary directory, reads each song through
// readSequence, and times noteAtFrame over every frame of the longest song in ascending
// order, as the render asks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "sequence/note_manager.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_reader.h"

namespace {

constexpr int kTableLines = 10000;

std::string sampleName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%04d", i % kTableLines);
    return name;
}

void writeTable(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < kTableLines; ++i) {
        out << sampleName(i) << ".wav=" << sampleName(i) << ',' << 20 + i % 30 << ',' << 80 + i % 50 << ",-150,"
            << 40 + i % 40 << ',' << 10 + i % 20 << '\n';
    }
}

void writeSong(const std::filesystem::path& path, int notes) {
    std::ofstream out(path, std::ios::binary);
    out << "// generated\n[Tempo]\n120\n[oto.ini]\noto.ini\n[EventList]\n";
    for (int i = 0; i < notes; ++i) out << i * 480 << "=ID#" << i << '\n';
    out << notes * 480 << "=EOS\n";
    for (int i = 0; i < notes; ++i) {
        out << "[ID#" << i << "]\nType=Anote\nLength=" << (i % 4 == 0 ? 560 : 480) << "\nNote#=" << 55 + i % 12
            << "\nDynamics=64\nDEMdecGainRate=50\nDEMaccent=50\nLyric=" << sampleName(i * 7)
            << "\nVibratoDelay=240\nVibratoHandle=h#" << i << '\n';
    }
    for (int i = 0; i < notes; ++i) {
        out << "[h#" << i << "]\nStartDepth=64\nDepthBPX=0.25,0.5,0.75\nDepthBPY=64,80,96\n"
            << "StartRate=50\nRateBPX=0.5,1\nRateBPY=50,60\n";
    }
    out << "[PitchBendBPList]\n";
    for (int i = 0; i < notes; ++i) out << i * 480 + 100 << '=' << (i % 2 ? 200 : -200) << '\n';
    out << "[DynamicsBPList]\n0=64\n";
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("koe-bench-sequence-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path previous = fs::current_path();
    fs::current_path(dir);  // the reader looks for defaultSetting.ini here: there is none
    writeTable("oto.ini");

    std::printf("sequence reading (oto.ini of %d lines, best of 5):\n", kTableLines);
    for (int notes : {5000, 10000, 20000}) {
        writeSong("song.txt", notes);
        double best = 1e30;
        for (int run = 0; run < 5; ++run) {
            SequenceModel model;
            std::istringstream console;  // never asked: the song gives table and tempo
            std::ostringstream out;
            auto t0 = std::chrono::steady_clock::now();
            bool ok = readSequence(model, "song.txt", 1.0, console, out);
            auto t1 = std::chrono::steady_clock::now();
            if (!ok || !out.str().empty()) {
                std::fprintf(stderr, "bench_sequence: reading failed\n");
                return 1;
            }
            best = std::min(best, seconds(t1 - t0));
        }
        std::printf("  %6d notes: %8.2f ms, %6.3f us per note\n", notes, best * 1e3, best * 1e6 / notes);
    }

    // Lookups over the 20,000-note song, every frame in ascending order.
    SequenceModel model;
    std::istringstream console;
    std::ostringstream out;
    readSequence(model, "song.txt", 1.0, console, out);
    const NoteManager& notes = *model.noteList();
    int32_t frames = model.lastFrame + 500;
    double best = 1e30;
    size_t sounding = 0;
    for (int run = 0; run < 5; ++run) {
        sounding = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int32_t f = 0; f < frames; ++f) sounding += notes.noteAtFrame(f) != nullptr;
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, seconds(t1 - t0));
    }
    std::printf("noteAtFrame, ascending: %d frames (%zu with a note), %.2f ns per lookup\n", frames, sounding,
                best * 1e9 / frames);

    fs::current_path(previous);
    fs::remove_all(dir);
    return 0;
}
