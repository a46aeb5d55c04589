#include "import/phonemes.h"

#include <espeak-ng/speak_lib.h>

#include <cstdlib>
#include <mutex>

#include "import/import_error.h"

namespace koe_import {

namespace {

// espeak_TextToPhonemes' mode: bit 1 asks for IPA; bits 8-23 hold the character written
// between phonemes ('|' never occurs in its IPA output).
constexpr char kSeparator = '|';
constexpr int kPhonemeMode = 0x02 | (kSeparator << 8);
// The same with espeak-ng's own ASCII phoneme names, for phonemes it has no IPA for
// (it writes "??" then: German "durch" is d ?? ç, its names d UR C).
constexpr int kAsciiPhonemeMode = kSeparator << 8;
// Longest word handed to espeak-ng (bytes): far beyond any sung word, and it bounds the
// work a hostile lyric can cause.
constexpr size_t kMaxWordBytes = 200;

std::mutex& espeakLock() {
    static std::mutex lock;
    return lock;
}

struct EspeakState {
    bool tried = false;
    bool started = false;
    std::string voice;  // the language selected last; empty: none yet
};

EspeakState& state() {
    static EspeakState s;
    return s;
}

void stopEspeak() {
    const std::lock_guard<std::mutex> guard(espeakLock());
    if (state().started) espeak_Terminate();
    state().started = false;
}

// Starts espeak-ng once; the caller holds the lock. False when it cannot start.
bool startEspeak() {
    EspeakState& s = state();
    if (!s.tried) {
        s.tried = true;
        // Synchronous output, no audio device; the data is looked up in its default place.
        s.started = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0;
        if (s.started) std::atexit(stopEspeak);
    }
    return s.started;
}

// Selects `language`; the caller holds the lock. False with the reason when it cannot.
bool selectLanguage(const std::string& language, std::string* reason) {
    if (!startEspeak()) {
        *reason = "the espeak-ng phonemiser cannot start (is the espeak-ng-data package installed?)";
        return false;
    }
    EspeakState& s = state();
    bool plausible = !language.empty() && language.size() <= 16;
    for (char c : language) {
        plausible = plausible && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (plausible && s.voice == language) return true;
    if (!plausible || espeak_SetVoiceByName(language.c_str()) != EE_OK) {
        s.voice.clear();
        *reason = "espeak-ng has no language \"" + language + "\"";
        return false;
    }
    s.voice = language;
    return true;
}

// `word` with ASCII and Latin-1 capitals lowered (À..Þ are their small letters minus 0x20).
std::string lowered(std::string_view word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 0x20);
        } else if (c == 0xC3 && i + 1 < word.size()) {
            const unsigned char d = static_cast<unsigned char>(word[i + 1]);
            out += static_cast<char>(c);
            out += static_cast<char>(d >= 0x80 && d <= 0x9E && d != 0x97 ? d + 0x20 : d);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Stress (ˈ ˌ) and length (ː ˑ) marks, and the French liaison mark "-", removed; the
// marks of a switch to another language's rules ("(en)", around a word espeak-ng takes
// for a loan) are dropped whole.
std::string withoutMarks(std::string token) {
    if (!token.empty() && token.front() == '(' && token.back() == ')') return {};
    for (std::string_view mark : {"ˈ", "ˌ", "ː", "ˑ", "-"}) {
        for (size_t at = token.find(mark); at != std::string::npos; at = token.find(mark)) {
            token.erase(at, mark.size());
        }
    }
    return token;
}

// The vowel of an ASCII phoneme name without IPA: its first vowel name's ("UR" → ʊ);
// empty when it names none.
std::string vowelOfAsciiName(const std::string& name) {
    static const std::pair<char, const char*> vowels[] = {
        {'a', "a"}, {'A', "ɑ"}, {'e', "e"}, {'E', "ɛ"}, {'i', "i"}, {'I', "ɪ"}, {'o', "o"}, {'O', "ɔ"},
        {'u', "u"}, {'U', "ʊ"}, {'y', "y"}, {'Y', "ø"}, {'W', "œ"}, {'V', "ʌ"}, {'@', "ə"}, {'3', "ɜ"},
        {'0', "ɒ"},
    };
    for (char c : name) {
        for (const auto& [ascii, ipa] : vowels) {
            if (c == ascii) return ipa;
        }
    }
    return {};
}

// The phonemes of espeak-ng's output for `text` in `mode`, split at separators and
// blanks (empty ones kept, so that the IPA and ASCII outputs line up). The caller holds
// the lock.
std::vector<std::string> rawPhonemes(const std::string& text, int mode) {
    std::string out;
    const void* cursor = text.c_str();
    while (cursor != nullptr) {
        const char* part = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, mode);
        if (part == nullptr) break;
        out += part;
        out += kSeparator;
    }
    std::vector<std::string> tokens(1);
    for (char c : out) {
        if (c == kSeparator || c == ' ' || c == '\n') {
            tokens.emplace_back();
        } else {
            tokens.back() += c;
        }
    }
    return tokens;
}

}  // namespace

bool phonemiserHasLanguage(const std::string& language, std::string* reason) {
    const std::lock_guard<std::mutex> guard(espeakLock());
    return selectLanguage(language, reason);
}

std::vector<std::string> phonemiseWord(std::string_view word, const std::string& language) {
    const std::string text = lowered(word.substr(0, kMaxWordBytes));
    std::vector<std::string> raw;
    {
        const std::lock_guard<std::mutex> guard(espeakLock());
        std::string reason;
        if (!selectLanguage(language, &reason)) throw ImportError(reason);
        raw = rawPhonemes(text, kPhonemeMode);
        bool unknown = false;
        for (const std::string& t : raw) unknown = unknown || t.find('?') != std::string::npos;
        if (unknown) {
            const std::vector<std::string> ascii = rawPhonemes(text, kAsciiPhonemeMode);
            for (size_t k = 0; k < raw.size(); ++k) {
                if (raw[k].find('?') == std::string::npos) continue;
                raw[k] = ascii.size() == raw.size() ? vowelOfAsciiName(ascii[k]) : std::string();
            }
        }
    }
    std::vector<std::string> phonemes;
    for (std::string& t : raw) {
        t = withoutMarks(std::move(t));
        if (!t.empty()) phonemes.push_back(std::move(t));
    }
    return phonemes;
}

}  // namespace koe_import
