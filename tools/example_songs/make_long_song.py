#!/usr/bin/env python3
"""Writes examples/long_song.txt: a song of about three minutes for the benchmarks.

The melody is made from a fixed seed, so running this again gives the same file.
Usage: tools/example_songs/make_long_song.py [OUTPUT] [--minutes M]
(default examples/long_song.txt). With --minutes the song's sections are sung again, in
order, until the song lasts about M minutes (the benchmark's ten-minute song).
"""

import argparse
import os
import random
import sys

TEMPO = 104
BAR = 1920          # ticks in a 4/4 bar
EIGHTH = 240

# Lyrics: syllables of the example voicebank, grouped into words. The kana vowels are
# written as their code page 932 bytes (decoded here as latin-1 so that they pass
# through unchanged).
KANA = {"a": "\x82\xa0", "i": "\x82\xa2", "u": "\x82\xa4", "e": "\x82\xa6", "o": "\x82\xa8"}
WORDS = [
    ["u", "ta", "u"], ["ha", "na"], ["ki", "mi"], ["mi", "ra", "i"], ["i", "ma"],
    ["a", "no"], ["na", "mi"], ["a", "i"], ["na", "ga", "re"], ["a", "ra", "ta"],
    ["mi", "na"], ["ha", "re"], ["su", "na", "o"], ["su", "ki"], ["sa", "ka", "na"],
    ["ka", "na", "ta"], ["to", "ki"], ["ma", "ta"], ["no", "ha", "ra"], ["e", "ga", "o"],
]

# Scale degrees of C major from A3 (note number 57) up to B4 (71).
SCALE = [57, 59, 60, 62, 64, 65, 67, 69, 71]

# Rhythms of a two-bar phrase, in eighths (16 in all); the last note is held.
RHYTHMS = [
    [2, 2, 2, 2, 2, 2, 4],
    [2, 1, 1, 2, 2, 2, 2, 4],
    [3, 1, 2, 2, 2, 2, 4],
    [2, 2, 4, 2, 2, 4],
    [1, 1, 2, 2, 2, 1, 1, 2, 4],
    [2, 2, 2, 2, 4, 4],
]


def make_phrase(rng, low, high, start):
    """A phrase: list of (length in eighths, note number). Mostly steps, some leaps."""
    rhythm = rng.choice(RHYTHMS)
    lo, hi = SCALE.index(low), SCALE.index(high)
    degree = SCALE.index(start)
    notes = []
    for i, eighths in enumerate(rhythm):
        notes.append((eighths, SCALE[degree]))
        step = rng.choice([-2, -1, -1, 1, 1, 2, 0, 3, -3]) if i < len(rhythm) - 2 else rng.choice([-1, 1])
        degree = min(max(degree + step, lo), hi)
    return notes


def make_section(rng, phrases, low, high):
    out = []
    start = rng.choice(SCALE[SCALE.index(low):SCALE.index(high) + 1])
    for _ in range(phrases):
        p = make_phrase(rng, low, high, start)
        out.append(p)
        start = p[-1][1]
    return out


def lyric_stream(rng):
    while True:
        for syllable in rng.choice(WORDS):
            yield syllable


class Song:
    def __init__(self):
        self.notes = []     # dicts: clock, length, note, dynamics, accent, decay, lyric, vibrato
        self.handles = []   # (number, depth, rate, depth end, rate end)
        self.marks = []     # (clock, comment) for the event list
        self.clock = 2 * BAR
        self.dynamics = []  # (clock, value)
        self.bends = []
        self.gender = []

    def rest(self, bars):
        self.clock += bars * BAR

    def section(self, name, phrases, rng, lyrics, dyn, strong=False):
        self.marks.append((self.clock, name))
        first = len(self.notes)
        for phrase in phrases:
            phrase_start = self.clock
            for i, (eighths, note) in enumerate(phrase):
                dur = eighths * EIGHTH
                last = i == len(phrase) - 1
                syllable = next(lyrics)
                if last and rng.random() < 0.35:
                    syllable = KANA[syllable[-1]]  # a held vowel, written in kana
                n = {
                    "clock": self.clock,
                    # Legato inside a phrase; a breath before the next phrase.
                    "length": dur - 120 if last else dur,
                    "note": note,
                    "dynamics": 64 + (6 if strong else 0) - (4 if i == 0 else 0),
                    "accent": 55 if i == 0 else 50,
                    "decay": 40 if last else 20,
                    "lyric": syllable,
                    "vibrato": None,
                }
                if dur >= 720:
                    number = len(self.handles)
                    depth = rng.choice([40, 48, 56, 64])
                    rate = rng.choice([104, 108, 112, 116])
                    self.handles.append((number, depth, rate, depth + 16, min(rate + 6, 127)))
                    n["vibrato"] = (number, (n["length"] * 2 // 5) // 10 * 10)
                self.notes.append(n)
                self.clock += dur
            if strong:
                # A scoop into the first note of each strong phrase.
                for k in range(11):
                    self.bends.append((phrase_start - 60 + 10 * k, round(-2400 * (10 - k) / 10)))
        self.notes[first]["comment"] = name
        self.dynamics.append((self.notes[first]["clock"] - 240, dyn))


def build(minutes=None):
    rng = random.Random(20240611)
    verse = make_section(rng, 4, 57, 67)
    pre = make_section(rng, 2, 62, 69)
    chorus = make_section(rng, 4, 60, 71)
    bridge = make_section(rng, 4, 59, 69)
    song = Song()
    lyrics = lyric_stream(random.Random(7))
    song.gender.append((0, 64))
    target_clock = None if minutes is None else minutes * 60 * 8 * TEMPO
    while True:
        song.section("Verse 1", verse, rng, lyrics, 56)
        if target_clock is not None and song.clock >= target_clock:
            break
        song.section("Pre-chorus", pre, rng, lyrics, 64)
        song.section("Chorus", chorus, rng, lyrics, 74, strong=True)
        song.rest(2)
        song.section("Verse 2", verse, rng, lyrics, 58)
        song.section("Pre-chorus", pre, rng, lyrics, 66)
        song.section("Chorus", chorus, rng, lyrics, 76, strong=True)
        if target_clock is not None and song.clock >= target_clock:
            break
        song.rest(1)
        bridge_start = song.clock
        song.section("Bridge, in a lighter voice", bridge, rng, lyrics, 62)
        song.gender.append((bridge_start - 240, 56))
        song.gender.append((song.clock, 64))
        song.rest(2)
        song.section("Chorus", chorus, rng, lyrics, 78, strong=True)
        song.section("Last chorus", chorus, rng, lyrics, 80, strong=True)
        if target_clock is None or song.clock >= target_clock:
            break
    # Outro: two long notes, the last one fading away.
    song.marks.append((song.clock, "Outro"))
    outro_start = song.clock
    for note, lyric, bars in ((64, "a", 2), (60, KANA["a"], 4)):
        number = len(song.handles)
        song.handles.append((number, 48, 108, 72, 114))
        length = bars * BAR - 240
        song.notes.append({"clock": song.clock, "length": length, "note": note, "dynamics": 60,
                           "accent": 50, "decay": 60, "lyric": lyric,
                           "vibrato": (number, (length * 2 // 5) // 10 * 10)})
        song.clock += bars * BAR
    song.notes[-2]["comment"] = "Outro"
    for k in range(13):
        song.dynamics.append((outro_start + 2 * BAR + k * 480, round(70 - 40 * k / 12)))
    end_clock = song.clock
    return song, end_clock


def write(song, end_clock, path):
    L = []
    w = L.append
    minutes = end_clock * 1000 / (8 * TEMPO) / 1000 / 60
    w("// A song of about %s minutes (%d notes, %.1f minutes at %d beats per minute), used"
      % ("three" if minutes < 4 else "%.0f" % minutes, len(song.notes), minutes, TEMPO))
    w("// by the benchmarks. Written by tools/example_songs/make_long_song.py; edit that and")
    w("// run it again rather than editing this file.")
    w("//")
    w("// Form: verse, pre-chorus, chorus; verse, pre-chorus, chorus; bridge; two choruses;")
    w("// outro. The verses share one melody, and so do the choruses. See melody.txt and")
    w("// legato.txt for what each key means.")
    w("")
    w("[Tempo]")
    w("%d" % TEMPO)
    w("")
    w("[oto.ini]")
    w("voicebank/oto.ini")
    w("")
    w("[EventList]")
    marks = dict(song.marks)
    for i, n in enumerate(song.notes):
        if n["clock"] in marks:
            w("// %s, bar %d" % (marks.pop(n["clock"]), n["clock"] // BAR + 1))
        w("%d=ID#%d" % (n["clock"], i))
    w("%d=EOS" % (end_clock + BAR))
    w("")
    w("// Note blocks, in the order of the event list.")
    for i, n in enumerate(song.notes):
        w("")
        if "comment" in n:
            w("// %s, bar %d" % (n["comment"], n["clock"] // BAR + 1))
        w("[ID#%d]" % i)
        w("Type=Anote")
        w("Length=%d" % n["length"])
        w("Note#=%d" % n["note"])
        w("Dynamics=%d" % n["dynamics"])
        w("DEMaccent=%d" % n["accent"])
        w("DEMdecGainRate=%d" % n["decay"])
        w("Lyric=%s" % n["lyric"])
        if n["vibrato"]:
            w("VibratoDelay=%d" % n["vibrato"][1])
            w("VibratoHandle=h#%d" % n["vibrato"][0])
    w("")
    w("// Vibrato handles of the long notes: depth in 1/128 semitone, rate x 0.0488 Hz; the")
    w("// second points (X = 1) take effect at the end of the note.")
    for number, depth, rate, depth_end, rate_end in song.handles:
        w("")
        w("[h#%d]" % number)
        w("StartDepth=%d" % depth)
        w("StartRate=%d" % rate)
        w("DepthBPX=0,1")
        w("DepthBPY=%d,%d" % (depth, depth_end))
        w("RateBPX=0,1")
        w("RateBPY=%d,%d" % (rate, rate_end))

    def curve(name, comment, points):
        w("")
        for line in comment:
            w("// " + line)
        w(name)
        last = {}
        for clock, value in points:
            last[clock] = 0 if value == -1 else value  # -1 would read as "no value"
        previous = None
        for clock in sorted(last):
            if last[clock] != previous:  # a repeated value would change nothing
                w("%d=%d" % (clock, last[clock]))
            previous = last[clock]

    curve("[PitchBendBPList]", ["Pitch bend: a scoop from below into the first note of every chorus phrase."],
          [(0, 0)] + song.bends)
    curve("[PitchBendSensBPList]", ["Pitch-bend sensitivity: 2 semitones."], [(0, 2)])
    curve("[DynamicsBPList]", ["Dynamics: quieter verses, louder choruses, and the outro fading out."],
          [(0, 56)] + song.dynamics)
    curve("[GenderFactorBPList]", ["Gender factor: a lighter voice in the bridge."], song.gender)
    with open(path, "w", encoding="latin-1", newline="\n") as f:
        f.write("\n".join(L) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(
        description="Writes a song of about three minutes (or --minutes M) for the benchmarks.")
    parser.add_argument("output", nargs="?",
                        default=os.path.join(here, "..", "..", "examples", "long_song.txt"),
                        help="song file to write (default examples/long_song.txt)")
    parser.add_argument("--minutes", type=float, default=None,
                        help="sing the sections again until the song lasts about M minutes")
    args = parser.parse_args()
    if args.minutes is not None and not (0 < args.minutes < 1e4):
        parser.error("--minutes must be a positive number of minutes")
    song, end_clock = build(args.minutes)
    write(song, end_clock, args.output)


if __name__ == "__main__":
    main()
