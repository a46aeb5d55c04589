// koe-fft-wisdom OUT.cpp: writes a C++ source defining kFftWisdom, the FFTW wisdom of the
// FFT handles' plans for every length 2^1 .. 2^kFftWisdomTopExponent and every kind
// (run by the build).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "signal/fft_planner.h"

namespace {

constexpr const char* kUsage = "usage: koe-fft-wisdom OUT.cpp\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // One output path, never an option: "--force" must not become a file of that name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "koe-fft-wisdom: expected one output path\n%s", kUsage);
        return 2;
    }
    std::vector<fftw_plan> plans;
    for (int e = 1; e <= kFftWisdomTopExponent; ++e) {
        for (int kind = 0; kind < kFftKinds; ++kind) {
            fftw_plan p = planFftKind(1 << e, kind);
            if (p == nullptr) {
                std::fprintf(stderr, "koe-fft-wisdom: FFTW cannot plan length %d\n", 1 << e);
                return 1;
            }
            plans.push_back(p);
        }
    }
    char* wisdom = fftw_export_wisdom_to_string();
    const std::string text = wisdom != nullptr ? wisdom : "";
    std::free(wisdom);
    for (fftw_plan p : plans) fftw_destroy_plan(p);
    fftw_cleanup();

    const std::string out = argv[1];
    const std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        std::perror(tmp.c_str());
        return 1;
    }
    std::fprintf(f, "// Written by koe-fft-wisdom when building.\n#include \"signal/fft_planner.h\"\n\n");
    std::fprintf(f, "const char kFftWisdom[] = R\"wisdom(%s)wisdom\";\n", text.c_str());
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror(out.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
