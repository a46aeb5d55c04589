#include "example_voicebank.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "rng.h"
#include "voice_model.h"

namespace vbgen {
namespace {

// How the onset of a syllable is made. Times are ms, levels dB relative to the vowel.
struct Consonant {
    char id;
    bool stop;            // offset placed 20 ms before the release
    bool voiced;          // voicing runs through the consonant
    int closure, burst, frication, murmur, transition;
    double burstCentre, burstDb;
    Noise fricNoise;      // noise of the frication segment
    double fricCentre, fricDb;
    Formants murmurFormants;  // nasal murmur or flap; unused when murmur is 0
    double murmurDb, zeroFreq;
    double locusF1, locusF2, locusF3;  // where the vowel's formants start
    double startDb;       // voiced level at the start of the transition
    double startBreathDb; // extra aperiodicity at the start of the transition
    int overlap;
};

const Formants kNoFormants{};
const Formants kNasalM = {{{250, 80, 0}, {1100, 150, -20}, {2300, 200, -26}, {3300, 250, -32}, {4200, 300, -38}}};
const Formants kNasalN = {{{250, 80, 0}, {1500, 150, -18}, {2500, 200, -24}, {3400, 250, -32}, {4200, 300, -38}}};
const Formants kFlap = {{{330, 90, 0}, {1500, 120, -8}, {1950, 160, -16}, {3300, 220, -26}, {4200, 260, -34}}};
const Formants kVoiceBar = {{{200, 60, 0}, {1100, 200, -36}, {2300, 250, -44}, {3300, 300, -50}, {4200, 300, -56}}};

// clang-format off
const Consonant kConsonants[] = {
    // id stop  voiced clos burst fric murm trans  burst c/dB   frication noise, c, dB        murmur            mDb  zero   locus F1 F2 F3     start  breath ovl
    {'k', true,  false, 45,  7,   30,  0,   45,   1900, 0,     Noise::Aspiration, 0, -14,     kNoFormants,      0,   0,     300, 1900, 2300,  -18,   10,    12},
    {'s', false, false, 0,   0,   115, 0,   35,   0, 0,        Noise::Fricative, 6500, -4,    kNoFormants,      0,   0,     320, 1700, 2700,  -16,   10,    30},
    {'t', true,  false, 40,  6,   18,  0,   40,   4500, 2,     Noise::Aspiration, 0, -16,     kNoFormants,      0,   0,     320, 1800, 2700,  -18,   10,    10},
    {'n', false, true,  0,   0,   0,   55,  35,   0, 0,        Noise::None, 0, -300,          kNasalN,          -6,  1500,  280, 1650, 2600,  -8,    4,     20},
    {'h', false, false, 0,   0,   85,  0,   20,   0, 0,        Noise::Aspiration, 0, -10,     kNoFormants,      0,   0,     0,   0,    0,     -14,   12,    25},
    {'m', false, true,  0,   0,   0,   60,  35,   0, 0,        Noise::None, 0, -300,          kNasalM,          -6,  800,   280, 1000, 2300,  -8,    4,     20},
    {'r', false, true,  0,   0,   0,   22,  45,   0, 0,        Noise::None, 0, -300,          kFlap,            -8,  0,     330, 1500, 1950,  -8,    3,     15},
    {'g', true,  true,  35,  6,   8,   0,   45,   1800, -6,    Noise::Aspiration, 0, -20,     kVoiceBar,        -26, 0,     280, 1900, 2300,  -10,   6,     15},
};
// clang-format on

const Consonant* findConsonant(char id) {
    for (const Consonant& c : kConsonants)
        if (c.id == id) return &c;
    return nullptr;
}

// Sample encodings, chosen per sample so that the voicebank covers both byte orders and
// every sample format the reader knows.
struct Encoding {
    stf::ByteOrder order;
    int16_t f0Bits, apBits, specBits;
    double f0Weight, apWeight;  // the spectrum's weight is fitted to its largest value
    double apShiftMs;
    bool specFirst;  // spectrogram before F0 and AP (only with equal F0 and AP shifts)
};

const Encoding kEncodings[] = {
    {stf::ByteOrder::Little, 64, 64, 64, 1.0, 1.0, 1.0, false},
    {stf::ByteOrder::Big, 16, 16, 16, 0.02, 500.0, 1.0, false},
    {stf::ByteOrder::Little, 33, 33, 33, 1.0, 1.0, 1.0, true},
    {stf::ByteOrder::Big, 64, 16, 64, 1.0, 500.0, 5.0, false},
    {stf::ByteOrder::Little, 16, 16, 16, 0.02, 500.0, 1.0, false},
    {stf::ByteOrder::Big, 33, 33, 33, 1.0, 1.0, 5.0, false},
    {stf::ByteOrder::Little, 24, 24, 24, 0.001, 100000.0, 1.0, false},
    {stf::ByteOrder::Big, 24, 16, 33, 0.001, 500.0, 1.0, false},
};
constexpr int kEncodingCount = sizeof(kEncodings) / sizeof(kEncodings[0]);

struct SampleDef {
    const char* name;   // CP932 bytes for kana
    char consonant;     // 0 for a plain vowel
    char vowel;
};

// clang-format off
const SampleDef kSamples[] = {
    {"a", 0, 'a'}, {"i", 0, 'i'}, {"u", 0, 'u'}, {"e", 0, 'e'}, {"o", 0, 'o'},
    {"\x82\xa0", 0, 'a'}, {"\x82\xa2", 0, 'i'}, {"\x82\xa4", 0, 'u'}, {"\x82\xa6", 0, 'e'},
    {"\x82\xa8", 0, 'o'},
    {"ka", 'k', 'a'}, {"sa", 's', 'a'}, {"ta", 't', 'a'}, {"na", 'n', 'a'}, {"ha", 'h', 'a'},
    {"ma", 'm', 'a'}, {"ra", 'r', 'a'}, {"ga", 'g', 'a'},
    {"ki", 'k', 'i'}, {"su", 's', 'u'}, {"to", 't', 'o'}, {"no", 'n', 'o'}, {"mi", 'm', 'i'},
    {"re", 'r', 'e'},
};
// clang-format on
constexpr int kSampleCount = sizeof(kSamples) / sizeof(kSamples[0]);

constexpr int kDecayMs = 90;    // release of the sung vowel
constexpr int kSilenceMs = 25;  // silence after it
constexpr double kLevel = 0.1;  // RMS of a steady vowel's spectrum row

// Timeline of one sample, ms from its start.
struct Timeline {
    int soundStart;  // consonant (or vowel attack) begins
    int vowelStart;  // end of the consonant; the note-on falls here
    int steadyStart; // end of the transition into the vowel
    int tailStart;   // release begins
    int voiceOff;    // voicing ends
    int frames;      // total length
};

Timeline makeTimeline(const Consonant* c, int leadMs, int steadyMs) {
    Timeline t;
    t.soundStart = leadMs;
    const int consonantLen = c ? c->closure + c->burst + c->frication + c->murmur : 0;
    const int transition = c ? c->transition : 40;
    t.vowelStart = t.soundStart + consonantLen;
    t.steadyStart = t.vowelStart + transition;
    t.tailStart = t.steadyStart + steadyMs;
    t.voiceOff = t.tailStart + kDecayMs;
    t.frames = t.voiceOff + kSilenceMs;
    return t;
}

// Timing values that match the timeline: the fixed part covers the consonant and the
// transition, the pre-utterance puts the vowel's start on the note-on, and the blank is
// large enough that the stretched vowel part never reaches the release, at any dynamics.
OtoValues makeOto(const Consonant* c, const Timeline& t) {
    OtoValues o;
    if (!c) {
        // Past the first few milliseconds of the attack, so that a cross-fade into the
        // vowel does not pass through silence.
        o.offset = t.soundStart + 5;
        o.preUtterance = 15;
        o.overlap = 8;
    } else {
        // A stop keeps 20 ms of its closure; other consonants start with their sound.
        o.offset = c->stop ? t.soundStart + c->closure - 20 : t.soundStart;
        o.preUtterance = t.vowelStart - o.offset;
        o.overlap = c->overlap;
    }
    o.consonant = t.steadyStart - o.offset;
    o.blank = o.offset + (o.consonant + 1) / 2 + (t.frames - t.tailStart) + 5;
    return o;
}

// Shape of frame `ms` of a syllable. `drift` carries the per-sample slow variations.
struct Drift {
    std::vector<double> f1, f2, fHigh, shimmer, breath;
};

FrameShape shapeAt(const Consonant* c, const Formants& vowel, const Timeline& t, int ms,
                   const Drift& d, Rng& rng) {
    FrameShape s;
    Formants v = vowel;
    v[0].freq *= 1 + 0.012 * d.f1[ms];
    v[1].freq *= 1 + 0.010 * d.f2[ms];
    for (int k = 2; k < 5; ++k) v[k].freq *= 1 + 0.008 * d.fHigh[ms];
    s.formants = v;
    const double shimmer = 0.4 * d.shimmer[ms] + 0.15 * rng.gauss();
    const double breath = 1.5 * d.breath[ms];

    if (ms < t.soundStart || ms >= t.voiceOff) return s;  // silence

    if (ms < t.vowelStart) {
        // The consonant.
        int at = ms - t.soundStart;
        s.voiced = c->voiced;
        s.breathDb = 8 + breath;
        if (at < c->closure) {
            if (c->voiced) {  // voice bar
                s.formants = c->murmurFormants;
                s.voicedDb = c->murmurDb + shimmer;
            }
            return s;
        }
        at -= c->closure;
        Formants locus = v;
        if (c->locusF1 > 0) {
            locus[0].freq = c->locusF1;
            locus[1].freq = c->locusF2;
            locus[2].freq = c->locusF3;
        }
        if (at < c->burst) {
            s.noise = Noise::Burst;
            s.noiseCentre = c->burstCentre;
            s.noiseDb = c->burstDb - 4.0 * at / c->burst;
            if (c->voiced) {
                s.formants = c->murmurFormants;
                s.voicedDb = c->murmurDb;
            }
            return s;
        }
        at -= c->burst;
        if (at < c->frication) {
            s.noise = c->fricNoise;
            s.noiseCentre = c->fricCentre;
            // Fade in and out, quickly for aspiration, slowly for a fricative.
            const double in = c->fricNoise == Noise::Fricative ? 25.0 : 6.0;
            const double out = 12.0;
            const double env = std::min(1.0, (at + 1) / in) * std::min(1.0, (c->frication - at) / out);
            s.noiseDb = c->fricDb + 20 * std::log10(std::max(env, 1e-3));
            s.formants = locus;
            if (c->voiced) {
                s.voicedDb = c->murmurDb + 6;
                s.formants = mixFormants(c->murmurFormants, locus, 0.5);
            }
            return s;
        }
        at -= c->frication;
        // Nasal murmur or flap.
        s.formants = c->murmurFormants;
        s.zeroFreq = c->zeroFreq;
        s.zeroDepthDb = -18;
        s.breathDb = 2 + breath;
        double db = c->murmurDb;
        if (c->id == 'r') {
            // The tongue taps once: the level dips in the middle of the flap.
            const double x = (at + 0.5) / c->murmur;
            db -= 8 * (1 - std::fabs(2 * x - 1));
        }
        s.voicedDb = db + shimmer;
        return s;
    }

    s.voiced = true;
    if (ms < t.steadyStart) {
        // Transition from the consonant's locus (or the attack of a plain vowel).
        const int len = t.steadyStart - t.vowelStart;
        const double x = (ms - t.vowelStart + 0.5) / len;
        const double w = smoothStep(x);
        Formants from = v;
        double startDb = -30, startBreath = 12;
        if (c) {
            startDb = c->startDb;
            startBreath = c->startBreathDb;
            if (c->murmur > 0) {
                from = mixFormants(c->murmurFormants, v, 0.0);
                from[0].freq = c->locusF1;
                from[1].freq = c->locusF2;
                from[2].freq = c->locusF3;
                from[1].db = std::max(from[1].db, v[1].db - 6);
            } else if (c->locusF1 > 0) {
                from[0].freq = c->locusF1;
                from[1].freq = c->locusF2;
                from[2].freq = c->locusF3;
            }
            // Aspiration carries on into the first voiced frames.
            if (c->fricNoise == Noise::Aspiration && !c->voiced && ms - t.vowelStart < 15) {
                s.noise = Noise::Aspiration;
                s.noiseDb = c->fricDb - (ms - t.vowelStart) * 1.2;
            }
            if (c->zeroFreq > 0 && ms - t.vowelStart < 15) {
                s.zeroFreq = c->zeroFreq;
                s.zeroDepthDb = -18 * (1 - (ms - t.vowelStart) / 15.0);
            }
        }
        s.formants = mixFormants(from, v, w);
        // The level rises within the first third of a transition after a consonant and
        // over the first two thirds of a plain vowel's attack; breathiness fades.
        s.voicedDb = startDb * (1 - smoothStep(x * (c ? 3.0 : 1.5))) + shimmer;
        s.breathDb = startBreath * (1 - w) + breath;
        return s;
    }
    if (ms < t.tailStart) {
        s.voicedDb = shimmer;
        s.breathDb = breath;
        return s;
    }
    // Release: the level falls away and the voice gets breathier.
    const double x = (ms - t.tailStart + 0.5) / kDecayMs;
    s.voicedDb = -36 * smoothStep(x) + shimmer;
    s.breathDb = 14 * x + breath;
    return s;
}

// F0 contour in Hz (0 where unvoiced): a scoop at the voicing onset, slow drift, a faint
// natural vibrato, frame-to-frame jitter and a small fall at the release.
std::vector<double> makeF0(const std::vector<FrameShape>& shapes, const Timeline& t,
                           double baseHz, Rng& rng) {
    const int n = static_cast<int>(shapes.size());
    const std::vector<double> drift = smoothNoise(rng, n, 150.0);
    std::vector<double> f0(n, 0.0);
    int onset = -1;
    for (int i = 0; i < n; ++i) {
        if (!shapes[i].voiced) {
            onset = -1;
            continue;
        }
        if (onset < 0) onset = i;
        const double since = i - onset;
        double cents = -50 * std::exp(-since / 25.0) + 12 * drift[i] + 2.5 * rng.gauss();
        const double intoVowel = i - t.steadyStart;
        if (intoVowel > 300) {
            const double depth = 6 * std::min(1.0, (intoVowel - 300) / 200);
            cents += depth * std::sin(6.283185307179586 * 5.2 * (intoVowel - 300) / 1000);
        }
        if (i >= t.tailStart) cents -= 40 * smoothStep((i - t.tailStart) / double(kDecayMs));
        f0[i] = baseHz * std::pow(2.0, cents / 1200);
    }
    return f0;
}

// Fits the weight of an integer-coded spectrum so that its largest value uses 90 % of the
// range; float codes keep the weight given.
double integerMax(int bits) {
    if (bits == 32) return 2147483647.0;
    if (bits >= 24 && bits < 32) return 8388607.0;
    if (bits >= 16 && bits < 24) return 32767.0;
    return 0.0;
}

}  // namespace

int exampleSampleCount() { return kSampleCount; }

ExampleSample makeExampleSample(int index) {
    ExampleSample out;
    if (index < 0 || index >= kSampleCount) return out;
    const SampleDef& def = kSamples[index];
    const Consonant* c = def.consonant ? findConsonant(def.consonant) : nullptr;
    const Formants& vowel = *vowelFormants(def.vowel);

    Rng rng(hashBytes(def.name) ^ 0x6b6f652d76620001ull);
    const int leadMs = 55 + static_cast<int>(rng.uniform() * 30);
    const int steadyMs = 620 + static_cast<int>(rng.uniform() * 220);
    const double baseHz = 226 + rng.uniform() * 18;
    const Timeline t = makeTimeline(c, leadMs, steadyMs);

    out.name = def.name;
    out.alias = def.name;
    out.frames = t.frames;
    out.oto = makeOto(c, t);

    Drift d;
    d.f1 = smoothNoise(rng, t.frames, 120.0);
    d.f2 = smoothNoise(rng, t.frames, 120.0);
    d.fHigh = smoothNoise(rng, t.frames, 200.0);
    d.shimmer = smoothNoise(rng, t.frames, 30.0);
    d.breath = smoothNoise(rng, t.frames, 40.0);

    std::vector<FrameShape> shapes(t.frames);
    for (int ms = 0; ms < t.frames; ++ms) shapes[ms] = shapeAt(c, vowel, t, ms, d, rng);
    const std::vector<double> f0 = makeF0(shapes, t, baseHz, rng);

    const VoiceModel model(def.vowel, kLevel);
    std::vector<std::vector<double>> spectrum(t.frames, std::vector<double>(kBins));
    std::vector<std::vector<double>> ap(t.frames, std::vector<double>(kBins));
    double specMax = 0;
    for (int ms = 0; ms < t.frames; ++ms) {
        model.frame(shapes[ms], spectrum[ms].data(), ap[ms].data());
        for (double x : spectrum[ms]) specMax = std::max(specMax, x);
    }

    const Encoding& e = kEncodings[index % kEncodingCount];
    double specWeight = 1.0;
    if (integerMax(e.specBits) > 0) {
        specWeight = std::floor(0.9 * integerMax(e.specBits) / specMax);
        // Keep every value at least one step above zero after rounding.
        for (auto& row : spectrum)
            for (double& x : row) x = std::max(x, 1.0 / specWeight);
    } else if (e.specBits >= 64 && e.order == stf::ByteOrder::Big) {
        specWeight = 1000.0;
    }

    // Aperiodicity at a coarser frame period keeps every fifth row.
    std::vector<std::vector<double>> apRows;
    const int apStep = static_cast<int>(e.apShiftMs);
    for (int i = 0; i < t.frames; i += apStep) apRows.push_back(ap[i]);

    stf::File& file = out.file;
    file.order = e.order;
    file.samplingFrequency = kSamplingFrequency;
    if (index % 5 == 0) {
        stf::Chunk text;
        text.isText = true;
        text.text.id = "CHKL";
        text.text.text = "koe example voicebank, sample " + out.alias;
        file.chunks.push_back(text);
    }
    stf::Chunk f0c = stf::f0Chunk(f0, 1.0, kFftLength, e.f0Bits, e.f0Weight);
    stf::Chunk apc = stf::dataChunk("AP  ", apRows, e.apShiftMs, kFftLength, e.apBits, e.apWeight);
    stf::Chunk spc = stf::dataChunk(stf::kSpectrogramId, spectrum, 1.0, kFftLength, e.specBits, specWeight);
    if (e.specFirst) {
        file.chunks.push_back(std::move(spc));
        file.chunks.push_back(std::move(f0c));
        file.chunks.push_back(std::move(apc));
    } else {
        file.chunks.push_back(std::move(f0c));
        file.chunks.push_back(std::move(apc));
        file.chunks.push_back(std::move(spc));
    }
    return out;
}

std::string otoIniLine(const ExampleSample& s) {
    char nums[96];
    std::snprintf(nums, sizeof nums, ",%d,%d,%d,%d,%d\r\n", s.oto.offset, s.oto.consonant,
                  s.oto.blank, s.oto.preUtterance, s.oto.overlap);
    return s.name + ".wav=" + s.alias + nums;
}

bool writeExampleVoicebank(const std::string& dir, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (dir.empty()) return fail("empty output directory");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir + ": " + ec.message());
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";

    std::string oto;
    for (int i = 0; i < kSampleCount; ++i) {
        const ExampleSample s = makeExampleSample(i);
        std::string why;
        if (!stf::write(s.file, prefix + s.name + ".stf", &why)) return fail(why);
        oto += otoIniLine(s);
    }

    const std::string path = prefix + "oto.ini";
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return fail("cannot create " + tmp + ": " + std::strerror(errno));
    bool ok = std::fwrite(oto.data(), 1, oto.size(), f) == oto.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail("cannot write " + path);
    }
    return true;
}

}  // namespace vbgen
