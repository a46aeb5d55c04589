#pragma once
// Constants of the synthesis, each with its unit and the reason for its value.

#include <cstdint>
#include <numbers>

// pi of the synthesis tables and phases (the full double value).
constexpr double kSynthPi = std::numbers::pi;

// --- Pitch marks -------------------------------------------------------------------------
// Lowest synthesised pitch, Hz: every mark's F0 is raised to it before scaling (except in
// the midpoint rule's branch that reads the frame's own F0).
constexpr double kMinPulseF0Hz = 50.0;
// F0 in Hz that an unvoiced or negative frame stands in with while the marks step over it.
constexpr double kUnvoicedStepF0Hz = 200.0;
// Mean F0 in Hz assumed when no frame is voiced (feeds the legacy unvoiced weight only).
constexpr double kDefaultMeanF0Hz = 70.0;

// --- Buffer and maps ---------------------------------------------------------------------
// The synthesis buffer holds the song plus this many FFT lengths, so that the last pulse
// still fits and the output can start half an FFT in.
constexpr double kBufferPadFftLengths = 3.0;
// Extra entries of the sample-to-frame map, seconds: look-ups up to one 50 Hz period past
// the buffer end stay inside the map.
constexpr double kMapMarginSeconds = 0.2;
// Voiced marks are placed only below nsyn - fftl - this many samples.
constexpr long kMarkEndMargin = 11;
// Longest synthesis buffer, samples: keeps every sample position exactly representable as an
// index (and about 13.5 hours at 44100 Hz).
constexpr double kMaxSynthesisSamples = 2147483647.0;

// --- Envelope ----------------------------------------------------------------------------
// Floors added to the spectrum before its logarithm, relative to the song's largest
// spectral value: voiced pulses and unvoiced bursts.
constexpr double kVoicedFloorRatio = 1.0e-6;
constexpr double kUnvoicedFloorRatio = 1.0e-5;
// Cepstral lifter: 1 / (1 + exp(kLifterSlope * (h - kLifterCentre))) over a Hanning shape h.
constexpr double kLifterSlope = 60.0;
constexpr double kLifterCentre = 0.5;
// Legacy (engine 1008) spectral weights: sigmoid centre as a fraction of F0, and the slopes
// of the voiced weight (divided by the pulse's F0) and the unvoiced weight (divided by the
// centre frequency, 0.7 times the mean F0).
constexpr double kLegacyCentreRatio = 0.7;
constexpr double kLegacyVoicedSlope = 10.0;
constexpr double kLegacyUnvoicedSlope = 14.0;

// --- Group delay -------------------------------------------------------------------------
// Sharpness of the tanh bend that takes the one-sample delay ramp through 0 at Nyquist.
constexpr double kDelayRampSharpness = 7.5;
// Slope of the sigmoid that spreads the wrap correction over the negative frequencies.
constexpr double kGdBlendSlope = 40.0;
// Transition width of the high-pass weight of the group-delay noise, Hz.
constexpr double kGdHighPassWidthHz = 300.0;

// --- Excitation --------------------------------------------------------------------------
// Time window: 1 / (1 + exp(-kTimeWindowSlope * (h - kTimeWindowCentre))).
constexpr double kTimeWindowSlope = 23.0;
constexpr double kTimeWindowCentre = 0.3;
// Time constant of the decay of a voiced pulse's aperiodic noise, seconds.
constexpr double kNoiseDecaySeconds = 0.01;
// Unvoiced bursts per second: the hop of the bursts and the length of their noise are
// fs / kBurstsPerSecond samples (a division, so that the hop is the correctly rounded
// quotient; fs * 0.001 can be one ulp off and move a burst by a sample after many hops).
constexpr double kBurstsPerSecond = 1000.0;
// Bounds for periods from pathological F0 values (far below 1 Hz, only reachable through the
// midpoint rule's unfloored branch): the low-cut period in samples (beyond it the window's
// taps differ from 1 only below double precision) and the number of noise values drawn for
// one period (only the first fftl are used; the rest only enter the mean).
constexpr int64_t kMaxLowCutPeriod = int64_t{1} << 40;
constexpr long kMaxNoisePeriod = 1L << 20;
// Slots of the low-cut response cache (direct-mapped by the rounded period); 128 covers
// every period of a 220-440 Hz part at 44100 Hz without a collision.
constexpr long kLowCutCacheSlots = 128;

// --- Progress (percent) ------------------------------------------------------------------
constexpr int32_t kProgressStart = 0;
constexpr int32_t kProgressMapsReady = 2;
constexpr int32_t kProgressTablesReady = 5;
constexpr double kProgressVoicedSpan = 60.0;  // voiced pass: 5 .. 65
constexpr int32_t kProgressUnvoicedStart = 65;
constexpr double kProgressUnvoicedSpan = 30.0;  // unvoiced pass: 65 .. 95
constexpr int32_t kProgressDone = 100;
