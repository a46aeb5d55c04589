#pragma once
// Test fixtures: a scratch directory and WAVE files written through libsndfile.

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace analyze_test {

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("koe_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++)))
                    .string();
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string path_;
};

// Writes interleaved `samples` (full scale 1.0) as a WAVE file; `format` is the libsndfile
// subtype (SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT).
inline bool writeWave(const std::string& path, const std::vector<double>& samples, int channels, int rate,
                      int format = SF_FORMAT_PCM_16) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool ok = sf_writef_double(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// Mono samples of a WAVE file at its own rate (empty when it cannot be read).
inline std::vector<double> readWave(const std::string& path, int* rate = nullptr) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<double> all(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_double(f, all.data(), info.frames);
    sf_close(f);
    std::vector<double> mono(info.frames);
    for (sf_count_t i = 0; i < info.frames; ++i) mono[i] = all[i * info.channels];
    if (rate != nullptr) *rate = info.samplerate;
    return mono;
}

// The bytes of a file (empty when it cannot be read).
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<double> sine(double f, double amplitude, double seconds, int rate) {
    std::vector<double> x(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) x[i] = amplitude * std::sin(2.0 * 3.14159265358979323846 * f * i / rate);
    return x;
}

}  // namespace analyze_test
