// The WAVE writer: file bytes, sample conversion, and the temporary-then-rename rule
// that leaves the target untouched whenever a write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "signal/audio_writer.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// A path that cannot be opened gives an empty vector, not an error; parseWave then fails on its
// 12-byte check, and a text comparison fails against "".
Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Only the top byte needs the cast: a byte promotes to int, and 0x80 or more shifted left by 24
// would not fit a signed int. The bytes 44 AC 00 00 give 0xAC44 = 44100. Neither helper checks
// bounds, so the caller makes sure the bytes are there.
uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// What parseWave found. Fields stay zero when the format chunk is absent, and hasData tells a data
// chunk with no samples from no data chunk at all.
struct Wave {
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    std::vector<int16_t> samples;
    bool hasData = false;
};

// Parses a RIFF/WAVE file chunk by chunk; fails the test on a malformed container.
Wave parseWave(const Bytes& b) {
    Wave w;
    EXPECT_GE(b.size(), 12u);
    // EXPECT_GE records the failure but does not leave the function, so this return keeps the
    // header reads below inside the buffer.
    if (b.size() < 12) return w;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out the tag and the size field itself: a 50-byte file must say 42.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
    size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id(b.begin() + at, b.begin() + at + 4);
        uint32_t size = le32(b, at + 4);
        size_t body = at + 8;
        EXPECT_LE(body + size, b.size()) << id;
        // Stops after a chunk that claims more bytes than the file has; the samples are then
        // missing and the caller's comparison fails as well.
        if (body + size > b.size()) break;
        if (id == "fmt ") {
            w.formatTag = le16(b, body);
            w.channels = le16(b, body + 2);
            w.sampleRate = le32(b, body + 4);
            w.byteRate = le32(b, body + 8);
            w.blockAlign = le16(b, body + 12);
            w.bitsPerSample = le16(b, body + 14);
        } else if (id == "data") {
            w.hasData = true;
            // Writing the test as i + 1 < size keeps an empty chunk from wrapping below zero and
            // skips an odd last byte. A size of 6 reads at 0, 2 and 4.
            for (size_t i = 0; i + 1 < size; i += 2) w.samples.push_back(static_cast<int16_t>(le16(b, body + i)));
        }
        // Chunks start at even offsets, so an odd size is followed by one pad byte that the size
        // does not count: 5 advances by 6.
        at = body + size + (size & 1);
    }
    return w;
}

// Gives each test a directory of its own, so entries() can be compared with an exact list and a
// leftover temporary shows up as an extra name.
class AudioWriterTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "koe-wav-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the writable buffer, and dir_ can be
        // set only after it has run.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Names directly in the directory, not those in subfolders. They are sorted because
    // directory_iterator promises no order.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(AudioWriterTest, WritesMonoPcm16WithRoundedClippedSamples) {
    // One step of a 16-bit sample, so a multiple of q reads directly as a sample value before
    // rounding.
    const double q = 1.0 / 32768.0;
    const std::vector<double> x = {0.0,     0.5 * q, -0.5 * q, 1.5 * q, -1.5 * q, 0.49 * q,
                                   0.25,    -0.25,   1.0,      -1.0,    1.5,      -1.5,
                                   32767 * q, -32768 * q, 1e300, -std::numeric_limits<double>::infinity()};
    // Halves round upwards, not away from zero: 0.5 gives 1, -0.5 gives 0, 1.5 gives 2 and -1.5
    // gives -1. Full scale is lopsided: 1.0 would be 32768 and is clipped to 32767, while -1.0
    // fits exactly as -32768. Huge and infinite inputs clip in the same way.
    const std::vector<int16_t> want = {0,    1,      0,     2,      -1,     0,      8192, -8192,
                                       32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768};
    const fs::path out = dir_ / "out.wav";
    ASSERT_EQ(spWriteAudioFile("output_wav", out.c_str(), x.data(), static_cast<long>(x.size()), 22049.5, 16, 1.0),
              static_cast<long>(x.size()));

    Bytes bytes = readBytes(out);
    Wave w = parseWave(bytes);
    EXPECT_EQ(w.formatTag, 1);  // PCM
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.sampleRate, 22050u);  // rate rounded half up
    // 22050 frames of 2 bytes, computed from the rounded rate: 22049.5 * 2 would give 44099.
    EXPECT_EQ(w.byteRate, 44100u);
    EXPECT_EQ(w.blockAlign, 2);
    EXPECT_EQ(w.bitsPerSample, 16);
    ASSERT_TRUE(w.hasData);
    EXPECT_EQ(w.samples, want);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});  // no temporary left behind
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::owner_read, fs::perms::owner_read);
    // Relies on a umask that leaves others the read bit, such as 022.
    EXPECT_NE(fs::status(out).permissions() & fs::perms::others_read, fs::perms::none)
        << "the file gets the usual mode, not the temporary's 0600";

    // The weight scales before rounding.
    const double half[] = {1.0, -1.0, 3.0 * q};
    // The third sample is 3 steps * 0.5 = 1.5, which rounds to 2. The rate 44100.4 covers rounding
    // down, where the call above covered the half.
    ASSERT_EQ(spWriteAudioFile("output_wav", out.c_str(), half, 3, 44100.4, 16, 0.5), 3);
    Wave hw = parseWave(readBytes(out));
    EXPECT_EQ(hw.sampleRate, 44100u);
    EXPECT_EQ(hw.samples, (std::vector<int16_t>{16384, -16384, 2}));
}

TEST(AudioWriter, SampleConversion) {
    EXPECT_EQ(spSampleTo16(0.5 / 32768, 1.0), 1);
    EXPECT_EQ(spSampleTo16(-0.5 / 32768, 1.0), 0);
    EXPECT_EQ(spSampleTo16(1.0, 1.0), 32767);
    EXPECT_EQ(spSampleTo16(-1.0, 1.0), -32768);
    // NaN passes no range comparison and has no defined conversion to an integer, so it needs a
    // result of its own: silence.
    EXPECT_EQ(spSampleTo16(std::nan(""), 1.0), 0);
}

// Every failure returns -1 and leaves an existing target byte-identical with no stray files.
TEST_F(AudioWriterTest, RejectedCallsLeaveTheTargetAlone) {
    const fs::path out = dir_ / "keep.wav";
    writeBytes(out, "previous contents");
    const double x[] = {0.1, 0.2, 0.3};
    struct Case {
        const char* writer;
        const double* samples;
        long length;
        double fs;
        int bits;
    };
    // Each row spoils one argument of an otherwise valid call (output_wav, x, 3, 44100, 16), so a
    // row that is accepted points at the check for that argument.
    const Case cases[] = {
        {"output_aiff", x, 3, 44100, 16}, {nullptr, x, 3, 44100, 16},   {"output_wav", x, 3, 44100, 24},
        {"output_wav", x, 3, 44100, 8},   {"output_wav", x, 3, 0.0, 16}, {"output_wav", x, 3, -8000, 16},
        {"output_wav", x, 3, std::nan(""), 16}, {"output_wav", nullptr, 3, 44100, 16},
        {"output_wav", x, -1, 44100, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spWriteAudioFile(c.writer, out.c_str(), c.samples, c.length, c.fs, c.bits, 1.0), -1)
            << (c.writer ? c.writer : "null") << " fs " << c.fs << " bits " << c.bits;
    }
    EXPECT_EQ(spWriteAudioFile("output_wav", nullptr, x, 3, 44100, 16, 1.0), -1);
    EXPECT_EQ(spWriteAudioFile("output_wav", "", x, 3, 44100, 16, 1.0), -1);
    // No samples: nothing is written and the target stays.
    EXPECT_EQ(spWriteAudioFile("output_wav", out.c_str(), x, 0, 44100, 16, 1.0), 0);
    // Zero samples count as success, hence 0 and not -1, yet no empty file may appear; the
    // entries() check below would list new.wav.
    EXPECT_EQ(spWriteAudioFile("output_wav", (dir_ / "new.wav").c_str(), x, 0, 44100, 16, 1.0), 0);

    Bytes kept = readBytes(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous contents");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.wav"});
}

TEST_F(AudioWriterTest, UnwritablePathsFailWithoutCreatingAnything) {
    const double x[] = {0.1, 0.2};
    EXPECT_EQ(spWriteAudioFile("output_wav", (dir_ / "missing" / "out.wav").c_str(), x, 2, 44100, 16, 1.0), -1);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    fs::create_directory(dir_ / "folder");
    writeBytes(dir_ / "folder" / "inside", "x");
    EXPECT_EQ(spWriteAudioFile("output_wav", (dir_ / "folder").c_str(), x, 2, 44100, 16, 1.0), -1);
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
    // Also catches a temporary left beside the folder, which the is_directory check would miss.
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});

    if (geteuid() != 0) {  // permissions do not bind root
        fs::create_directory(dir_ / "readonly");
        // Read and execute still allow looking up names and listing, which is_empty needs; without
        // write, no file can be created inside.
        fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(spWriteAudioFile("output_wav", (dir_ / "readonly" / "o.wav").c_str(), x, 2, 44100, 16, 1.0), -1);
        EXPECT_TRUE(fs::is_empty(dir_ / "readonly"));
        fs::permissions(dir_ / "readonly", fs::perms::owner_all);
    }
}

// A write that fails part-way (here: the file-size limit) removes the temporary and
// leaves the previous file as it was.
TEST_F(AudioWriterTest, FailedWriteKeepsThePreviousFile) {
    const fs::path out = dir_ / "song.wav";
    writeBytes(out, "earlier render");
    // 100000 samples take 200000 bytes, far beyond the 4096-byte limit set below, so the failure
    // comes after writing has begun.
    std::vector<double> x(100000, 0.25);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error the
    // writer can report. It has to be ignored before the limit is in force.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user may raise the soft
    // one again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that the process-wide limit and handler are
    // restored before an assertion can report or return.
    long written = spWriteAudioFile("output_wav", out.c_str(), x.data(), static_cast<long>(x.size()), 44100, 16, 1.0);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(written, -1);
    Bytes kept = readBytes(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier render");
    EXPECT_EQ(entries(), std::vector<std::string>{"song.wav"});

    // Without the limit the same call replaces the file.
    ASSERT_EQ(spWriteAudioFile("output_wav", out.c_str(), x.data(), static_cast<long>(x.size()), 44100, 16, 1.0),
              static_cast<long>(x.size()));
    EXPECT_EQ(parseWave(readBytes(out)).samples.size(), x.size());
    EXPECT_EQ(entries(), std::vector<std::string>{"song.wav"});
}

// Long names and long paths work: the temporary name is shortened when the file system
// would refuse "<name>.tmp.XXXXXX".
TEST_F(AudioWriterTest, LongNamesAndPaths) {
    fs::path deep = dir_;
    // Six folders of 60 letters plus separators make 366 characters, and the file name with its
    // separator adds 255: 621 beyond dir_. The name alone plus ".tmp.XXXXXX" would be 265, over
    // the usual limit of 255.
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const fs::path out = deep / (std::string(250, 'n') + ".wav");  // 254 characters, near the limit
    ASSERT_GT(out.string().size(), 600u);
    const double x[] = {0.5};
    ASSERT_EQ(spWriteAudioFile("output_wav", out.c_str(), x, 1, 8000, 16, 1.0), 1);
    EXPECT_EQ(parseWave(readBytes(out)).samples, std::vector<int16_t>{16384});
    size_t count = 0;
    // Adds one for each regular file, so a temporary left in the deep folder would make the count
    // 2.
    for (const auto& e : fs::directory_iterator(deep)) count += e.is_regular_file();
    EXPECT_EQ(count, 1u);
}

// A pipe, a device or a link is not replaced by a file: a pipe's reader and a device get
// the WAVE, a link keeps pointing at the file, which is the one replaced.
TEST_F(AudioWriterTest, PipesDevicesAndLinksAreWrittenThrough) {
    const double x[] = {0.5, -0.5, 0.25};

    const fs::path pipe = dir_ / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The reader is there before the writer and gives up after 20 s without one, so a
    // writer that replaced the pipe fails the test instead of hanging it.
    const int readEnd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    Bytes received;
    // Drains the pipe while the writer runs. The thread alone touches `received` until join(), so
    // no lock is needed.
    std::thread reader([&] {
        pollfd p{readEnd, POLLIN, 0};
        unsigned char buffer[4096];
        // poll comes before read because reading a pipe that no writer has opened yet returns 0,
        // which would look like the end of the data.
        while (poll(&p, 1, 20000) > 0) {
            const ssize_t got = read(readEnd, buffer, sizeof buffer);
            if (got > 0) received.insert(received.end(), buffer, buffer + got);
            // 0 means the writer has closed its end. EAGAIN only means nothing has arrived yet, so
            // the loop waits again.
            if (got == 0 || (got < 0 && errno != EAGAIN)) break;
        }
        close(readEnd);
    });
    // EXPECT and not ASSERT: returning before join() would destroy a running std::thread and end
    // the whole test program.
    EXPECT_EQ(spWriteAudioFile("output_wav", pipe.c_str(), x, 3, 8000, 16, 1.0), 3);
    reader.join();
    EXPECT_EQ(parseWave(received).samples, (std::vector<int16_t>{16384, -16384, 8192}));
    EXPECT_TRUE(fs::is_fifo(pipe));

    const fs::path file = dir_ / "take1.wav", link = dir_ / "latest.wav";
    writeBytes(file, "earlier render");
    // The link holds the bare file name, which is resolved from the link's own folder, not from
    // the working directory.
    fs::create_symlink(file.filename(), link);
    EXPECT_EQ(spWriteAudioFile("output_wav", link.c_str(), x, 3, 8000, 16, 1.0), 3);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(parseWave(readBytes(file)).samples.size(), 3u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"latest.wav", "pipe", "take1.wav"}));

    // A null device of our own (only the superuser may make one).
    const fs::path null = dir_ / "null";
    // Without the privilege mknod fails and this part is skipped. With it, the count returned is
    // still 3, though the device keeps nothing.
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_EQ(spWriteAudioFile("output_wav", null.c_str(), x, 3, 8000, 16, 1.0), 3);
        EXPECT_TRUE(fs::is_character_file(null));
    }
}

}  // namespace

namespace {

// The streaming writer reads its samples in increasing stretches and writes the file the
// whole-signal writer writes, byte for byte, past several stretches and threads; a reader
// that fails leaves nothing behind.
TEST_F(AudioWriterTest, StreamedSamplesGiveTheSameFile) {
    // An odd length, so no even stretch size divides it and such a writer must end on a shorter
    // stretch.
    std::vector<double> x(700001);
    // The peak of 1.3 is beyond full scale, but the weight 0.75 brings it to 0.975; clipping
    // before weighting would flatten it.
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.001 * static_cast<double>(i)) * 1.3;
    const fs::path whole = dir_ / "whole.wav";
    const fs::path streamed = dir_ / "streamed.wav";
    const long n = static_cast<long>(x.size());
    ASSERT_EQ(spWriteAudioFile("output_wav", whole.c_str(), x.data(), n, 44100.0, 16, 0.75), n);
    long next = 0;
    bool inOrder = true;
    // Each stretch must start where the last one ended and must not be empty. With the check of
    // `next` against n below, that proves every sample is asked for exactly once. The plain
    // variables rely on calls that do not overlap.
    const SampleReader read = [&](long start, long count, double* dst) {
        inOrder = inOrder && start == next && count > 0;
        next = start + count;
        std::copy(x.begin() + start, x.begin() + start + count, dst);
        return true;
    };
    AtomicFile out;
    ASSERT_TRUE(out.open(streamed.string()));
    EXPECT_EQ(spWriteAudioStreamToFile("output_wav", &out, read, n, 44100.0, 16, 0.75), n);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, n);
    // The test never calls commit(), so this also shows that the stream writer puts the finished
    // file in place itself.
    EXPECT_EQ(readBytes(whole), readBytes(streamed));

    const fs::path failed = dir_ / "failed.wav";
    ASSERT_TRUE(out.open(failed.string()));
    // Succeeds for the first stretch and fails for the next, so the writer has to give up
    // part-way; this needs n to span more than one stretch.
    const SampleReader failing = [](long start, long, double*) { return start == 0; };
    EXPECT_EQ(spWriteAudioStreamToFile("output_wav", &out, failing, n, 44100.0, 16, 1.0), -1);
    EXPECT_FALSE(fs::exists(failed));
    // `out` is still alive here, so the temporary must have been removed by the failed call and
    // not by the destructor.
    EXPECT_EQ(entries(), (std::vector<std::string>{"streamed.wav", "whole.wav"}));
}

}  // namespace
