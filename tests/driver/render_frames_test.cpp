// The rows the frame assembly makes, block by block as the synthesis asks for them, for two
// overlapping notes:
// silence around the notes, the first note's rows up to and including the frame where
// the next note starts, then a mix (linear for aperiodicity, geometric for the spectrum)
// that passes to the next note, all scaled by the frame's gain and warped by the gender
// factor. A next note without an analysis silences the whole overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/block_assembler.h"
#include "driver/pitch_curves.h"
#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "driver/song_plan.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"
#include "signal/printer.h"
#include "stf/stf_writer.h"
#include "tests/sequence/scratch_dir.h"

namespace {

// Every frame of the analysis holds the same rows, so the expected rows do not depend on
// which analysis frame an output frame reads.
std::string constantAnalysis(double ap, double spectrum) {
    const int frames = 400, bins = 33;
    stf::File f;
    f.chunks = {stf::f0Chunk(std::vector<double>(frames, 200.0)),
                stf::dataChunk("AP  ", std::vector<std::vector<double>>(frames, std::vector<double>(bins, ap))),
                stf::dataChunk(stf::kSpectrogramId, std::vector<std::vector<double>>(frames, std::vector<double>(bins, spectrum)))};
    const std::vector<uint8_t> bytes = stf::encode(f);
    return std::string(bytes.begin(), bytes.end());
}

constexpr double kApA = -20.0, kSpectrumA = 0.01, kApB = -40.0, kSpectrumB = 0.04;

struct Frame {
    double f0;
    std::vector<double> ap, spectrum;
};

struct Assembled {
    std::vector<Frame> frames;
    Note first{0, 0}, second{0, 0};
    std::vector<double> gain, f0;  // gainAtFrame and f0AtFrame of every frame
    double warp = 1.0;
};

// Two one-beat notes, the second overlapping the first (its pre-utterance is 30 ms), with
// the given extra sequence text; "b.stf" is written only when withSecondAnalysis is set.
Assembled assemble(bool withSecondAnalysis, const std::string& extra) {
    ScratchDir dir(true);
    dir.write("oto.ini", "a.wav=a,0,0,0,30,10\nb.wav=b,0,0,0,30,10\n");
    dir.write("a.stf", constantAnalysis(kApA, kSpectrumA));
    if (withSecondAnalysis) dir.write("b.stf", constantAnalysis(kApB, kSpectrumB));
    const std::string path = dir.write(
        "song.txt", "[Tempo]\n120\n[oto.ini]\noto.ini\n[EventList]\n480=ID#0\n960=ID#1\n1440=EOS\n"
                    "[ID#0]\nLength=480\nNote#=57\nLyric=a\n[ID#1]\nLength=480\nNote#=60\nLyric=b\n" + extra);
    FILE* quiet = std::tmpfile();
    FILE* previousPrinter = spSetPrinterStream(quiet);
    FILE* previousProgress = setProgressStream(quiet);
    Assembled out;
    {
        RenderJob job;
        testing::internal::CaptureStdout();
        const bool ok = setUpEngine(job, path) && assembleSong(job);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << console;
        if (ok) {
            const auto& notes = job.noteList()->notes();
            out.first = *notes.begin()->second;
            out.second = *notes.rbegin()->second;
            // The rows the synthesis would be given, made in blocks of a few frames.
            SongPlan& plan = *job.plan;
            const int32_t frames = static_cast<int32_t>(plan.frames.size());
            const int32_t cols = plan.specLength;
            EXPECT_EQ(cols, plan.apLength);
            BlockAssembler assembler(plan);
            constexpr int32_t kBlock = 7;
            std::vector<std::vector<double>> apRows(kBlock, std::vector<double>(cols)),
                spectrumRows(kBlock, std::vector<double>(cols));
            std::vector<double*> apSlots(kBlock), spectrumSlots(kBlock);
            for (int32_t k = 0; k < kBlock; ++k) {
                apSlots[k] = apRows[k].data();
                spectrumSlots[k] = spectrumRows[k].data();
            }
            for (int32_t i = 0; i < frames; ++i) {
                if (i % kBlock == 0) {
                    EXPECT_TRUE(assembler.fill(i, std::min(kBlock, frames - i), apSlots.data(), spectrumSlots.data()));
                }
                Frame fr{0.0, apRows[i % kBlock], spectrumRows[i % kBlock]};
                straightSourceGetF0(job.config, job.source, i, &fr.f0);
                out.frames.push_back(std::move(fr));
                out.gain.push_back(gainAtFrame(job, i, 1.0));
                out.f0.push_back(f0AtFrame(job, i, 1.0));
            }
            const int32_t g = job.section("[GenderFactorBPList]")->valueAt(0);
            out.warp = std::pow(0.75, (64 - g) / 64.0);
        }
    }
    spSetPrinterStream(previousPrinter);
    setProgressStream(previousProgress);
    std::fclose(quiet);
    return out;
}

// Checks frame i against constant rows ap and spectrum scaled by the frame's gain, with every
// column j whose warped position j * w lies beyond the last column cleared.
void expectRows(const Assembled& a, int32_t i, double ap, double spectrum) {
    const Frame& fr = a.frames[i];
    const double gain = a.gain[i];
    EXPECT_DOUBLE_EQ(a.f0[i], fr.f0) << "frame " << i;
    const int32_t cols = static_cast<int32_t>(fr.spectrum.size());
    for (int32_t j = 0; j < cols; ++j) {
        const bool cleared = j * a.warp > cols - 1;
        ASSERT_NEAR(cleared ? 0.0 : ap * gain, fr.ap[j], 1e-9) << "frame " << i << " column " << j;
        ASSERT_NEAR(cleared ? 0.0 : spectrum * gain, fr.spectrum[j], 1e-12) << "frame " << i << " column " << j;
    }
}

void expectSilence(const Assembled& a, int32_t i) {
    const Frame& fr = a.frames[i];
    EXPECT_EQ(0.0, fr.f0) << "frame " << i;
    for (size_t j = 0; j < fr.spectrum.size(); ++j) {
        ASSERT_EQ(0.0, fr.ap[j]) << "frame " << i;
        ASSERT_EQ(0.0, fr.spectrum[j]) << "frame " << i;
    }
}

TEST(RenderFrames, OverlapMixesIntoTheNextNoteUnderGainAndGenderWarp) {
    const Assembled a = assemble(true, "[GenderFactorBPList]\n0=127\n[DynamicsBPList]\n0=100\n");
    ASSERT_FALSE(a.frames.empty());
    const Note& n = a.first;
    const Note& m = a.second;
    ASSERT_TRUE(n.overlapsNext);
    ASSERT_LT(m.startFrame + 2, n.endFrame);
    ASSERT_GT(a.warp, 1.0);
    ASSERT_EQ(static_cast<size_t>(m.endFrame) + 500, a.frames.size());

    for (int32_t i = 0; i < static_cast<int32_t>(a.frames.size()); ++i) {
        if (i < n.startFrame || i >= m.endFrame) {
            expectSilence(a, i);
        } else if (i <= m.startFrame) {  // the next note's first frame is not mixed yet
            expectRows(a, i, kApA, kSpectrumA);
        } else if (i < n.endFrame) {
            const double alpha = static_cast<double>(n.endFrame - i) / (n.endFrame - m.startFrame);
            expectRows(a, i, (1 - alpha) * kApB + alpha * kApA,
                       std::pow(kSpectrumB, 1 - alpha) * std::pow(kSpectrumA, alpha));
        } else {
            expectRows(a, i, kApB, kSpectrumB);
        }
    }
}

TEST(RenderFrames, OverlapIntoANoteWithoutAnalysisIsSilent) {
    const Assembled a = assemble(false, "");
    ASSERT_FALSE(a.frames.empty());
    const Note& n = a.first;
    const Note& m = a.second;
    ASSERT_EQ(1.0, a.warp);
    for (int32_t i = 0; i < static_cast<int32_t>(a.frames.size()); ++i) {
        if (i >= n.startFrame && i <= m.startFrame) {
            expectRows(a, i, kApA, kSpectrumA);
        } else {
            expectSilence(a, i);
        }
    }
}

}  // namespace
