// Whole-render benchmark: renders songs of about 1, 10 and 60 minutes at 1, 2, 4, 8 and all
// threads, each render in a process of its own, and prints the time of each stage, the
// processor time, the real-time factor, the peak resident memory and the opens of analysis
// files (all, and distinct files) of every render.
//
//   bench_render [--repeat N] [--minutes M,M,...] [SONG ...]
//
// Defaults: songs written into a temporary directory by
// tools/example_songs/make_long_song.py --minutes M for M = 1, 10, 60 (needs python3;
// skipped without it; the shortest song it writes lasts 1.9 minutes), or the SONGs given,
// rendered from <build>/examples, where the example voicebank is generated. Each figure is
// the fastest of N renders (default 2): the machine may be busy with other work.
//
//   bench_render --one SONG   (one render at KOE_THREADS; one line of figures)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/allocator_settings.h"
#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "driver/song_plan.h"
#include "signal/sample_spool.h"
#include "signal/printer.h"
#include "signal/random.h"
#include "signal/threads.h"

// Every fopen and open of the render's process passes here, so that the opens of analysis
// files can be counted.
namespace {
long gAnalysisOpens = 0;
std::set<std::string>* gAnalysisFiles = nullptr;
}  // namespace

namespace {
void countOpen(const char* path) {
    const std::string name = path != nullptr ? path : "";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".stf") == 0) {
        ++gAnalysisOpens;
        if (gAnalysisFiles != nullptr) gAnalysisFiles->insert(name);
    }
}

// The real open with the mode it was given (read only when O_CREAT or O_TMPFILE).
int forwardOpen(const char* path, int flags, va_list args) {
    using Open = int (*)(const char*, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return real(path, flags, va_arg(args, mode_t));
    return real(path, flags);
}
}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
    using Open = FILE* (*)(const char*, const char*);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
    countOpen(path);
    return real(path, mode);
}

// The analysis store holds the files it reads again open with open().
extern "C" int open(const char* path, int flags, ...) {
    countOpen(path);
    va_list args;
    va_start(args, flags);
    const int fd = forwardOpen(path, flags, args);
    va_end(args);
    return fd;
}

// On this system open64 is open.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Figures {
    double audio = 0, read = 0, plan = 0, rows = 0, synthesis = 0, write = 0, total = 0, cpu = 0, peakMiB = 0, modelMiB = 0,
           opens = 0, files = 0;
};

// One render of `song` in this process; prints the figures as one line on standard output.
int renderOnce(const std::string& song, const std::string& dir) {
    char outTemplate[] = "/tmp/koe-bench-XXXXXX";
    if (mkdtemp(outTemplate) == nullptr || chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "bench_render: cannot prepare %s\n", dir.c_str());
        rmdir(outTemplate);
        return 1;
    }
    const std::string out = std::string(outTemplate) + "/song.wav";
    FILE* quiet = std::fopen("/dev/null", "w");
    setProgressStream(quiet);
    spSetPrinterStream(quiet);
    FILE* figures = fdopen(dup(fileno(stdout)), "w");
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the sequence reader's messages
    randomSeed(1);
    tuneAllocatorForRendering();  // as koe does
    std::set<std::string> files;
    gAnalysisFiles = &files;

    const auto t0 = std::chrono::steady_clock::now();
    RenderJob job;
    bool ok = setUpEngine(job, song);
    const auto t1 = std::chrono::steady_clock::now();
    ok = ok && assembleSong(job);
    const auto t2 = std::chrono::steady_clock::now();
    ok = ok && synthesizeSong(job);
    const auto t3 = std::chrono::steady_clock::now();
    ok = ok && writeSong(job, out);
    const auto t4 = std::chrono::steady_clock::now();
    std::remove(out.c_str());
    rmdir(outTemplate);
    if (!ok || figures == nullptr) {
        std::fprintf(stderr, "bench_render: rendering %s failed\n", song.c_str());
        return 1;
    }
    const double samples = job.samples != nullptr ? static_cast<double>(job.samples->length()) : 0.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Figures f;
    f.audio = samples / job.config->params.samplingFrequency;
    f.read = seconds(t0, t1);
    f.plan = seconds(t1, t2);
    f.rows = job.plan != nullptr ? job.plan->blockSeconds : 0.0;
    f.synthesis = seconds(t2, t3) - f.rows;
    f.write = seconds(t3, t4);
    f.total = seconds(t0, t4);
    f.peakMiB = usage.ru_maxrss / 1024.0;
    f.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // What the memory check before the synthesis counted for this song.
    const SongPlan& plan = *job.plan;
    f.modelMiB = renderBytesNeeded(static_cast<int64_t>(plan.frames.size()), plan.specLength,
                                   job.config->params.samplingFrequency, job.config->params.frameShiftMs,
                                   2.0 * plan.store->largestBytes(), defaultThreadCount()) /
                 (1024.0 * 1024.0);
    std::fprintf(figures, "%.3f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.1f %.1f %ld %zu\n", f.audio, f.read, f.plan,
                 f.rows, f.synthesis, f.write, f.total, f.cpu, f.peakMiB, f.modelMiB, gAnalysisOpens, files.size());
    gAnalysisFiles = nullptr;
    std::fclose(figures);
    return 0;
}

// Runs `self --one song` with KOE_THREADS=threads and reads its figures.
bool renderInChild(const char* self, const std::string& song, int threads, Figures* f) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("KOE_THREADS", std::to_string(threads).c_str(), 1);
        execl(self, self, "--one", song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    const int n = in != nullptr ? std::fscanf(in, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &f->audio,
                                              &f->read, &f->plan, &f->rows, &f->synthesis, &f->write, &f->total,
                                              &f->cpu, &f->peakMiB, &f->modelMiB, &f->opens, &f->files)
                                : 0;
    if (in != nullptr) std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    return n == 12 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a song of about `minutes` minutes into dir; its path, or "" when it cannot be made.
std::string songOfMinutes(const std::string& dir, int minutes) {
    const std::string path = dir + "/minutes_" + std::to_string(minutes) + ".txt";
    const std::string command = "python3 '" + std::string(KOE_SOURCE_DIR) +
                                "/tools/example_songs/make_long_song.py' '" + path + "' --minutes " +
                                std::to_string(minutes);
    return std::system(command.c_str()) == 0 ? path : "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string examples = std::string(KOE_BINARY_DIR) + "/examples";
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return renderOnce(argv[2], examples);

    int repeat = 2;
    std::vector<int> minutes = {1, 10, 60};
    std::vector<std::string> songs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            minutes.clear();
            std::stringstream list(argv[++i]);
            for (std::string m; std::getline(list, m, ',');) minutes.push_back(std::max(1, std::atoi(m.c_str())));
        } else {
            char* full = realpath(argv[i], nullptr);  // the renders run in the examples directory
            songs.push_back(full != nullptr ? full : argv[i]);
            std::free(full);
        }
    }
    char tmpTemplate[] = "/tmp/koe-bench-song-XXXXXX";
    const bool haveTmp = mkdtemp(tmpTemplate) != nullptr;
    std::vector<std::string> made;
    if (songs.empty()) {
        for (const int m : minutes) {
            const std::string song = haveTmp ? songOfMinutes(tmpTemplate, m) : "";
            if (song.empty()) {
                std::printf("(the %d-minute song could not be written: python3 missing?)\n", m);
            } else {
                songs.push_back(song);
                made.push_back(song);
            }
        }
    }
    const int all = usableCpuCount();
    std::vector<int> counts = {1, 2, 4, 8};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n >= all; }), counts.end());
    counts.push_back(all);

    const char* self = "/proc/self/exe";
    char selfPath[4096];
    const ssize_t len = readlink(self, selfPath, sizeof selfPath - 1);
    if (len > 0) {
        selfPath[len] = '\0';
        self = selfPath;
    }
    int status = 0;
    for (const std::string& song : songs) {
        std::printf("song %s\n", song.c_str());
        std::printf("threads  audio s   read s  plan s   rows s  synth s  write s  total s    cpu s      RTF  peak MiB  model MiB  opens  files\n");
        for (int threads : counts) {
            Figures best;
            bool any = false;
            for (int r = 0; r < repeat; ++r) {
                Figures f;
                if (!renderInChild(self, song, threads, &f)) continue;
                if (!any || f.total < best.total) best = f;
                any = true;
            }
            if (!any) {
                std::printf("%7d  render failed\n", threads);
                status = 1;
                continue;
            }
            std::printf("%7d  %7.1f  %7.3f %7.3f  %7.3f  %7.3f  %7.3f  %7.3f  %7.3f  %7.4f  %8.1f  %9.1f  %5.0f  %5.0f\n",
                        threads, best.audio, best.read, best.plan, best.rows, best.synthesis, best.write, best.total,
                        best.cpu, best.total / best.audio, best.peakMiB, best.modelMiB, best.opens, best.files);
            std::fflush(stdout);
        }
    }
    std::printf("plan: first pass over the frames (analysis loads, F0, spectrum maximum); rows: the\n"
                "second pass, readying each block's analysis rows (reading back those let go; from two\n"
                "threads on that runs on the synthesis's threads beside its pulses, and only its steps on\n"
                "the calling thread count here); synth: the synthesis, each pulse and burst making its\n"
                "frame's rows itself; cpu: processor\n"
                "time of the render's process (spinning threads included; on a busy machine the\n"
                "one-thread figure that other work disturbs least); model: what the memory check counts\n"
                "for the song; opens: fopen and open calls on analysis files; files: distinct analysis files.\n"
                "Targets: one thread RTF <= 0.015, all threads <= 0.004, peak <= 64 MiB at any length,\n"
                "opens = files.\n");
    for (const std::string& song : made) std::remove(song.c_str());
    if (haveTmp) rmdir(tmpTemplate);
    return status;
}
