#pragma once
// A tiny voicebank (one sample "a" and its kana twin) and a song of three notes for the
// picture tests: A4-ish C4 then G4 sung legato, then a note whose lyric is not in the table.

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stf/stf_writer.h"

namespace plotfixture {

inline const std::string kKanaA = "\x82\xa0";  // あ in code page 932

inline void writeSample(const std::string& path, int frames) {
    stf::File f;
    std::vector<std::vector<double>> spectrum(frames, std::vector<double>(513, 0.01));
    std::vector<std::vector<double>> ap(frames, std::vector<double>(513, -20.0));
    f.chunks.push_back(stf::f0Chunk(std::vector<double>(frames, 200.0)));
    f.chunks.push_back(stf::dataChunk("AP  ", ap));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, spectrum));
    stf::write(f, path);
}

// Writes the voicebank and song into `dir`; returns the song's path.
inline std::string writeSong(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "vb");
    writeSample((dir / "vb" / "a.stf").string(), 1000);
    writeSample((dir / "vb" / (kKanaA + ".stf")).string(), 1000);
    std::ofstream((dir / "vb" / "oto.ini").string()) << "a.wav=a,0,50,100,20,10\n"
                                                       << kKanaA << ".wav=" << kKanaA << ",0,50,100,20,10\n";
    const std::string song = (dir / "song.txt").string();
    std::ofstream out(song);
    out << "[Tempo]\n120\n[oto.ini]\n" << (dir / "vb" / "oto.ini").string() << "\n"
        << "[EventList]\n1920=ID#0\n2400=ID#1\n3360=ID#2\n3840=EOS\n"
        << "[ID#0]\nLength=480\nNote#=60\nLyric=a\n"
        << "[ID#1]\nLength=480\nNote#=67\nLyric=" << kKanaA << "\n"
        << "[ID#2]\nLength=480\nNote#=64\nLyric=zz\n";
    return song;
}

// A mono 16-bit WAVE file of a sine of `hz` at `amplitude` of full scale (half by default).
inline void writeTone(const std::string& path, double hz, double seconds, int rate, double amplitude = 0.5) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<double> x(static_cast<size_t>(seconds * rate));
    for (size_t n = 0; n < x.size(); ++n) x[n] = amplitude * std::sin(2 * M_PI * hz * n / rate);
    sf_write_double(sf, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(sf);
}

}  // namespace plotfixture
