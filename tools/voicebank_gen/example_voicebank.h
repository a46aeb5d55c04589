#pragma once
// The example voicebank: a small synthetic voice (five vowels under romaji and kana names
// and a set of consonant-vowel syllables), written as oto.ini plus one .stf per sample.
// Everything is computed from fixed seeds, so every run writes the same bytes.

#include <string>
#include <vector>

#include "stf/stf_writer.h"

namespace vbgen {

struct OtoValues {
    int offset = 0;        // ms into the analysis where the sound starts
    int consonant = 0;     // ms of the fixed (unstretched) part from the offset
    int blank = 0;         // ms cut from the end
    int preUtterance = 0;  // ms the sound starts before the note-on
    int overlap = 0;       // ms it overlaps the previous note
};

struct ExampleSample {
    std::string name;   // lookup key and file name without extension (CP932 bytes for kana)
    std::string alias;  // the alias field of the oto.ini line
    int frames = 0;     // analysis frames (1 ms each)
    OtoValues oto;
    stf::File file;     // the analysis file, ready to encode
};

// Number of samples, and sample `index` (0 .. count - 1, in oto.ini order) built afresh;
// samples are built one at a time because each holds a few megabytes of rows.
int exampleSampleCount();
ExampleSample makeExampleSample(int index);

// The oto.ini line of a sample, CRLF-terminated: name.wav=alias,offset,consonant,blank,
// preutterance,overlap.
std::string otoIniLine(const ExampleSample& sample);

// Writes oto.ini and the .stf files into `dir` (created when missing); oto.ini is
// written last, each file under a temporary name first. False with a reason in *error
// when something could not be written.
bool writeExampleVoicebank(const std::string& dir, std::string* error = nullptr);

}  // namespace vbgen
