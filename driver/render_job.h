#pragma once
// The one top-level object of a run: the sequence model (first layer) plus the engine
// records of the song and the settings they were created from.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sequence/sequence_model.h"
#include "straight/records.h"

class SampleSpool;
class SongPlan;

class RenderJob : public SequenceModel {
public:
    RenderJob();
    // Frees synth, source, specgram and config, each only when present, in that order;
    // then the members, then the sequence model.
    ~RenderJob() override;

    std::string analysisDir;  // copy of voicebankDir taken at the end of engine set-up
    StraightConfig* config = nullptr;      // owned
    StraightSource* source = nullptr;      // owned; F0 and aperiodicity of the song
    StraightSpecgram* specgram = nullptr;  // owned; spectrum of the song
    StraightSynth* synth = nullptr;        // owned; synthesis settings and the waveform
    // The block `config` is created from. The render step takes its frame period from
    // here (1.0 ms), never from `config`, which analysis files overwrite.
    StraightConfigParams configParams{};
    // The first pass over the song's frames, made by assembleSong.
    std::unique_ptr<SongPlan> plan;
    // The memory a render may plan for, in bytes; 0 means the machine's (see
    // renderMemoryLimit in render.h).
    double memoryLimitBytes = 0.0;
    // Where synthesizeSong keeps the unscaled samples until writeSong (render sets the
    // output's directory); empty: $TMPDIR, else /tmp.
    std::string spoolDirectory;
    // The device of the output file, when render knows it (0: unknown): the disk check
    // counts the output beside the spool when both are on one file system.
    uint64_t outputDevice = 0;
    // The synthesised song, unscaled, made by synthesizeSong.
    std::unique_ptr<SampleSpool> samples;
    // Polled by the synthesis between blocks of frames when not null: once it is true the
    // synthesis stops and synthesizeSong returns false (a caller that asked for this says
    // so itself). Null for koe, whose render always runs to the end.
    const std::atomic<bool>* cancel = nullptr;
};
