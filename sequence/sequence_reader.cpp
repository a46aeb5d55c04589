#include "sequence/sequence_reader.h"

#include <fstream>
#include <iostream>
#include <string_view>

#include "sequence/event_manager.h"
#include "sequence/messages.h"
#include "sequence/note_manager.h"
#include "sequence/sequence_model.h"
#include "signal/file_problem.h"
#include "signal/reading_scope.h"
#include "voicebank/text_number.h"
#include "voicebank/voicebank_table.h"
#include "signal/input_file.h"
#include "signal/message_text.h"

namespace {

constexpr const char* kDefaultsFile = "defaultSetting.ini";
// How answers typed on the console are named in an out-of-memory message.
constexpr const char* kConsoleInput = "standard input";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
// The text after the first `skip` bytes (empty when shorter).
std::string_view from(std::string_view text, size_t skip) {
    return skip < text.size() ? text.substr(skip) : std::string_view();
}

// Why `path` cannot be read, for a message: the system's reason, or `otherwise`.
std::string readProblem(const std::string& path, const char* otherwise) {
    std::string why = spReadProblem(path);
    return why.empty() ? otherwise : why;
}

// Points the note list's messages at the reader's streams for the duration of one read.
class MessageStreamScope {
public:
    MessageStreamScope(NoteManager* notes, std::ostream& out, std::ostream& err, const std::string& path)
        : notes_(notes) {
        if (notes_ == nullptr) return;
        notes_->setMessageStream(out);
        notes_->setEnglishStream(err);
        notes_->setMessagePaths(path, "");
    }
    ~MessageStreamScope() {
        if (notes_ == nullptr) return;
        notes_->setMessageStream(std::cout);
        notes_->setEnglishStream(std::cerr);
        notes_->setMessagePaths("", "");
    }
    MessageStreamScope(const MessageStreamScope&) = delete;
    MessageStreamScope& operator=(const MessageStreamScope&) = delete;

private:
    NoteManager* notes_;
};

// The working state of one readSequence call.
class SequenceReader {
public:
    SequenceReader(SequenceModel& model, const std::string& path, std::istream& console, std::ostream& out,
                   std::ostream& err, const ConsolePolicy& policy)
        : model_(model),
          fromConsole_(path == "-"),
          path_(fromConsole_ ? std::string(kStandardInputName) : path),
          console_(console),
          out_(out),
          err_(err),
          policy_(policy),
          notes_(model.noteList()) {
        // The song took the console: nothing is left to answer a question with.
        if (fromConsole_) policy_.mayAsk = false;
    }

    bool run(double framePeriodMs) {
        MessageStreamScope scope(notes_, out_, err_, path_);
        ReadingScope reading(path_);
        if (fromConsole_) {
            if (!readLines(console_, true)) return false;
        } else {
            std::ifstream file;
            if (spAdmitInput(path_)) file.open(path_, std::ios::binary);
            if (!file.is_open()) {
                out_ << path_ << msg::kSequenceOpenFailed << '\n';
                err_ << "koe: cannot read " << path_ << ": " << readProblem(path_, "cannot be opened") << '\n';
                return false;
            }
            if (!readLines(file, false)) return false;
        }

        readDefaults();
        if (!tableLoaded_ && !askTable()) return false;
        if (model_.tempo == 0.0 && !askTempo()) return false;

        if (notes_ != nullptr) notes_->setMessagePaths(path_, tablePath_);
        bool ok = notes_ != nullptr && notes_->finalizeNotes(model_.tempo, framePeriodMs);
        if (!ok) {
            out_ << msg::kNoNotes << '\n';
            err_ << "koe: " << path_ << " has no notes; nothing to render\n";
        }
        model_.lastFrame = notes_ != nullptr ? notes_->lastEndFrame() : -1;
        return ok;
    }

private:
    // Applies the line rules to every line of the file. False when a list rejected a line
    // or the file could not be read to its end (a directory, an I/O error).
    bool readLines(std::istream& file, bool console) {
        currentList_ = model_.section(currentSection_);
        std::string line;
        while (readTextLine(file, line)) {
            ++lineNumber_;
            if (lineNumber_ == 1) dropByteOrderMark(line);
            classify(line, file);
            if (!accepted_) {
                out_ << lineNumber_ << msg::kLineRejected << '\n';
                err_ << "koe: " << path_ << ":" << lineNumber_ << ": line rejected by section "
                     << spEscapeControls(currentSection_) << '\n';
                return false;
            }
        }
        if (file.bad()) {
            out_ << path_ << msg::kSequenceOpenFailed << '\n';
            err_ << "koe: cannot read " << path_ << ": " << (console ? "read error" : readProblem(path_, "read error"))
                 << '\n';
            return false;
        }
        return true;
    }

    // Editors on Windows begin a UTF-8 file with a byte-order mark, which would make the
    // first section header an unknown line: it is dropped, and said so.
    void dropByteOrderMark(std::string& line) {
        constexpr std::string_view kMark = "\xEF\xBB\xBF";
        if (!startsWith(line, kMark)) return;
        line.erase(0, kMark.size());
        err_ << "koe: " << path_ << ": dropped the UTF-8 byte-order mark at the start of the file\n";
    }

    // Why no question is asked, for the line of a missing table or tempo.
    const char* whyNotAsked() const {
        return fromConsole_ ? "the song came from standard input, so nothing is asked"
                            : "--no-prompt (or KOE_NO_PROMPT) forbids asking";
    }

    // With a console that is not a terminal, names the answer read and where it came from.
    void noteAnswer(const char* what, const std::string& answer) {
        if (policy_.fromTerminal) return;
        err_ << "koe: read " << what << " \"" << answer
             << "\" from standard input, which is not a terminal (--no-prompt makes this an error)\n";
    }

    // The next line of the file, which a "[oto.ini]" or "[Tempo]" line takes as its value
    // without classifying it; empty at the end of the file.
    std::string valueLine(std::istream& file) {
        std::string value;
        if (readTextLine(file, value)) ++lineNumber_;
        return value;
    }

    void classify(const std::string& line, std::istream& file) {
        if (line.empty() || startsWith(line, "//")) return;
        if (line == "[oto.ini]") {
            std::string path = valueLine(file);
            if (!loadTable(path)) {
                out_ << msg::kTableLoadFailedWithPath << spEscapeControls(path) << '\n';
                err_ << "koe: cannot read the voicebank table " << spEscapeControls(path) << ": "
                     << readProblem(path, "read error") << '\n';
            }
            return;
        }
        if (line == "[Tempo]") {
            model_.tempo = readReal(valueLine(file));
            return;
        }
        if (contains(line, "EOS")) return;  // end of the event list
        if (contains(line, "[ID#")) {
            if (notes_ != nullptr) notes_->beginNoteBlock(readInt(from(line, 4)));
            return;
        }
        if (contains(line, "[h#")) {
            if (notes_ != nullptr) notes_->beginHandleBlock(readInt(from(line, 3)));
            return;
        }
        if (line.front() == '[') {
            currentSection_ = line;
            currentList_ = model_.section(currentSection_);
            return;
        }
        std::string_view text(line), key = text, value = text;
        if (size_t eq = text.find('='); eq != std::string_view::npos) {
            key = text.substr(0, eq);
            value = text.substr(eq + 1);
        }
        if (currentList_ == nullptr) {
            out_ << msg::kUnexpectedLineHead << path_ << msg::kUnexpectedLineTail << spEscapeControls(currentSection_)
                 << '\n';
            err_ << "koe: " << path_ << ":" << lineNumber_ << ": line "
                 << (currentSection_.empty() ? std::string("before any section")
                                             : "in unknown section " + spEscapeControls(currentSection_))
                 << " skipped\n";
            return;
        }
        accepted_ = currentList_->parseLine(key, value);
    }

    // Loads a voicebank table; on success records its directory.
    bool loadTable(const std::string& path) {
        tableLoaded_ = loadVoicebankTable(path);
        if (tableLoaded_) {
            model_.voicebankDir = path.substr(0, path.find("oto.ini"));
            tablePath_ = path;
            model_.tablePath = path;
        }
        return tableLoaded_;
    }

    // defaultSetting.ini: line 1 a table path, line 2 a tempo, each used only when the
    // sequence file left that value open. Both lines are read in any case.
    void readDefaults() {
        ReadingScope reading(kDefaultsFile);
        std::ifstream defaults;
        if (spAdmitInput(kDefaultsFile)) defaults.open(kDefaultsFile, std::ios::binary);
        if (!defaults.is_open()) return;
        std::string tablePath, tempoText;
        readTextLine(defaults, tablePath);
        if (!tableLoaded_) loadTable(tablePath);
        readTextLine(defaults, tempoText);
        if (model_.tempo == 0.0) model_.tempo = readReal(tempoText);
    }

    bool askTable() {
        if (!policy_.mayAsk) {
            out_ << msg::kTableLoadFailed << '\n';
            err_ << "koe: no voicebank table in " << path_ << " or " << kDefaultsFile << ", and " << whyNotAsked()
                 << "; name it under [oto.ini]\n";
            return false;
        }
        err_ << "koe: no voicebank table in " << path_ << " or " << kDefaultsFile << "; type its path\n";
        out_ << msg::kAskTable << std::flush;
        std::string path;
        bool answered;
        {
            ReadingScope reading(kConsoleInput);
            answered = static_cast<bool>(readTextLine(console_, path));
        }
        if (answered) noteAnswer("the voicebank table", path);
        if (!loadTable(path)) {
            out_ << msg::kTableLoadFailed << '\n';
            if (answered) {
                err_ << "koe: cannot read the voicebank table " << spEscapeControls(path) << ": "
                     << readProblem(path, "read error") << '\n';
            } else {
                err_ << "koe: no voicebank table given on standard input\n";
            }
            return false;
        }
        return true;
    }

    bool askTempo() {
        if (!policy_.mayAsk) {
            out_ << msg::kBadTempo << '\n';
            err_ << "koe: no tempo in " << path_ << " or " << kDefaultsFile << ", and " << whyNotAsked()
                 << "; give it under [Tempo]\n";
            return false;
        }
        err_ << "koe: no tempo in " << path_ << " or " << kDefaultsFile << "; type it\n";
        out_ << msg::kAskTempo << std::flush;
        // One number after any white space, line ends included; the rest of its line is
        // not used.
        std::string answer;
        {
            ReadingScope reading(kConsoleInput);
            console_ >> std::ws;
            if (readTextLine(console_, answer)) noteAnswer("the tempo", answer);
        }
        model_.tempo = readReal(answer);
        if (model_.tempo == 0.0) {
            out_ << msg::kBadInput << '\n';
            err_ << "koe: the tempo typed is 0 or not a number\n";
            return false;
        }
        return true;
    }

    SequenceModel& model_;
    const bool fromConsole_;  // the song is read from the console ("-")
    const std::string path_;  // the song's path as messages name it
    std::istream& console_;
    std::ostream& out_;
    std::ostream& err_;
    ConsolePolicy policy_;
    NoteManager* notes_;
    std::string tablePath_;  // the table that loaded last
    std::string currentSection_;
    EventManager* currentList_ = nullptr;  // the list of currentSection_, or null
    long long lineNumber_ = 0;
    bool tableLoaded_ = false;
    bool accepted_ = true;
};

}  // namespace

bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs) {
    return readSequence(model, sequencePath, framePeriodMs, std::cin, std::cout, std::cerr);
}

bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs,
                  const ConsolePolicy& policy) {
    return readSequence(model, sequencePath, framePeriodMs, std::cin, std::cout, std::cerr, policy);
}

bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs,
                  std::istream& console, std::ostream& out) {
    return readSequence(model, sequencePath, framePeriodMs, console, out, std::cerr);
}

bool readSequence(SequenceModel& model, const std::string& sequencePath, double framePeriodMs,
                  std::istream& console, std::ostream& out, std::ostream& err, const ConsolePolicy& policy) {
    return SequenceReader(model, sequencePath, console, out, err, policy).run(framePeriodMs);
}
