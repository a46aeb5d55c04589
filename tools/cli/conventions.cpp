#include "cli/conventions.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <streambuf>
#include <string_view>

#include "koe_version.h"
#include "signal/message_text.h"
#include "signal/printer.h"
#include "signal/reading_scope.h"

namespace koecli {

namespace {

// The program's name for the out-of-memory line, kept where reporting needs no allocation.
char gProgram[128] = "koe";

// Passes text on to `target` with control bytes other than '\n' escaped.
class EscapingBuffer : public std::streambuf {
public:
    explicit EscapingBuffer(std::streambuf* target) : target_(target) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        const std::string shown = spEscapeControls(std::string_view(&c, 1), true);
        return target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size())) ==
                       static_cast<std::streamsize>(shown.size())
                   ? ch
                   : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::string shown = spEscapeControls(std::string_view(s, static_cast<size_t>(n)), true);
        return target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size())) ==
                       static_cast<std::streamsize>(shown.size())
                   ? n
                   : 0;
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
};

// Memory running out anywhere ends the program with a line naming what was being read
// and status 1, not an abort; exit() still removes the temporaries of unfinished outputs.
[[noreturn]] void onTerminate() {
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            std::exit(spReportOutOfMemory(gProgram));
        } catch (...) {
        }
    }
    std::abort();
}

}  // namespace

std::string usageProblem(const CLI::App& app, const CLI::ParseError& e) {
    // A missing argument is reported before what was not understood, which is usually why
    // it is missing (a mistyped option or subcommand): name that instead.
    const std::vector<std::string> extra = app.remaining(true);
    if (extra.empty() || dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) return e.what();
    const std::string& first = extra.front();
    if (first.size() > 1 && first[0] == '-') return "unknown option '" + first + "'";
    if (!app.get_subcommands({}).empty() && app.get_subcommands().empty()) {
        return "unknown subcommand '" + first + "'";
    }
    return "unexpected argument '" + first + "'";
}

void addQuietFlag(CLI::App& app, bool* quiet) {
    app.add_flag_callback(
        "-q,--quiet",
        [quiet] {
            // Below every diagnostic's level (the lowest is -50).
            spSetDebugLevel(-100);
            if (quiet != nullptr) *quiet = true;
        },
        "No progress or diagnostics on standard error (warnings and errors still show)");
}

void configure(CLI::App& app, const std::string& name) {
    std::snprintf(gProgram, sizeof gProgram, "%s", name.c_str());
    spSetPrinterProgram(gProgram);
    // Kept for the life of the process: std::cerr may be written until exit.
    static EscapingBuffer* escaping = nullptr;
    if (escaping == nullptr) {
        escaping = new EscapingBuffer(std::cerr.rdbuf());
        std::cerr.rdbuf(escaping);
    }
    std::set_terminate(onTerminate);
    app.name(name);
    app.set_version_flag("--version", name + " " + KOE_VERSION, "Print the program's name and version and exit");
}

void say(const std::string& text) {
    const std::string line = std::string(gProgram) + ": " + spEscapeControls(text, true) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::Success& e) {
        // --help or --version: CLI11 prints the text on standard output, status 0.
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        const std::string& name = app.get_name();
        std::cerr << name << ": " << usageProblem(app, e) << "\n"
                  << "Run '" << name << " --help' for usage.\n";
        return kExitUsage;
    }
}

}  // namespace koecli
