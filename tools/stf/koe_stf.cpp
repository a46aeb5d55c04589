// koe-stf: lists the chunks of an analysis file, or re-encodes it in another byte order,
// sample encoding and weight.
//
//   koe-stf list FILE
//   koe-stf convert IN OUT [--order little|big] [--bits N] [--weight W] [--lossy]
//   koe-stf dump FILE [--chunk f0|ap|spectrogram] [--format tsv|csv]

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/conventions.h"
#include "cli/standard_streams.h"
#include "signal/input_file.h"
#include "stf/stf_convert.h"
#include "stf/stf_dump.h"
#include "stf/stf_read.h"
#include "stf/stf_writer.h"

namespace {

// The path of an input argument: standard input for "-" (read through, never sought).
std::string inputPath(const std::string& argument) {
    // Naming the stream as a path lets each subcommand pass its input on as a plain file name.
    return koecli::isStandardStream(argument) ? std::string("/dev/stdin") : argument;
}

bool readFile(const std::string& path, stf::File* file) {
    std::string message;
    if (stf::read(inputPath(path), file, &message)) return true;
    koecli::say(message);
    return false;
}

void list(const stf::File& f) {
    std::printf("byte order %s, sampling frequency %d Hz, %zu chunks\n",
                f.order == stf::ByteOrder::Big ? "big-endian" : "little-endian", f.samplingFrequency,
                f.chunks.size());
    for (const stf::Chunk& c : f.chunks) {
        // Raw is tested before text, the order the encoder uses, so a chunk is listed as the kind
        // it would be written as. A raw chunk's size field and its bytes are separate numbers: one
        // declaring 1000 bytes in a file that ends after 200 of them shows both.
        if (c.isRaw) {
            std::printf("'%s' raw, size %d, %zu bytes present\n", c.rawId.c_str(), c.rawSize, c.rawBytes.size());
        } else if (c.isText) {
            std::printf("'%s' text, %zu bytes: %s\n", c.text.id.c_str(), c.text.text.size(), c.text.text.c_str());
        } else {
            const stf::DataChunk& d = c.data;
            std::printf("'%s' data, shiftMs %g, frames %d, order %d, fftl %d, bits %d, weight %g\n",
                        d.id.c_str(), d.shiftMs, d.frames, d.order, d.fftl, d.bits, d.weight);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists or re-encodes analysis files (.stf)"};
    koecli::configure(app, "koe-stf");
    // Exactly one subcommand must be given, so main can test for dump and list and take what is
    // left as convert.
    app.require_subcommand(1);
    bool quiet = false;
    koecli::addQuietFlag(app, &quiet);

    std::string listPath;
    CLI::App* listCmd = app.add_subcommand("list", "print the header and the chunk list");
    listCmd->add_option("file", listPath, "analysis file (- : standard input)")->required();

    std::string in, out, order;
    // Optional, so that an omitted option differs from any value: convert() then keeps a chunk's
    // own bits, and may choose a weight only when none was given.
    std::optional<int> bits;
    std::optional<double> weight;
    CLI::App* convertCmd = app.add_subcommand("convert", "re-encode the data chunks");
    convertCmd->add_option("in", in, "analysis file to read (- : standard input)")->required();
    convertCmd->add_option("out", out, "analysis file to write (- : standard output)")->required();
    convertCmd->add_option("--order", order, "byte order of the output")->check(CLI::IsMember({"little", "big"}));
    convertCmd->add_option("--bits", bits, "sample encoding: 16, 24, 32 (integers), 33 (32-bit float), 64")
        ->check(CLI::IsMember({16, 24, 32, 33, 64}));
    convertCmd->add_option("--weight", weight, "scale of the stored samples (finite, not 0)")
        ->check([](const std::string& text) {
            // strtod yields 0 for text that does not start with a number, so "abc" fails the same
            // test as 0. Samples are multiplied by the weight on one side and divided by it on the
            // other, which 0 or infinity would make irreversible.
            const double w = std::strtod(text.c_str(), nullptr);
            return std::isfinite(w) && w != 0.0 ? std::string() : "must be finite and not 0, got " + text;
        });

    bool lossy = false;
    convertCmd->add_flag("--lossy", lossy, "write the file even when a chunk loses more than its tolerance");
    convertCmd->add_flag_callback(
        "-q,--quiet", [&quiet] { quiet = true; }, "no line per chunk whose weight was chosen");
    stf::DumpOptions dumpOptions;
    CLI::App* dumpCmd = stf::addDumpCommand(app, dumpOptions);

    KOE_CLI_PARSE(app, argc, argv);

    if (dumpCmd->parsed()) {
        dumpOptions.path = inputPath(dumpOptions.path);
        return stf::runDump(dumpOptions);
    }

    if (listCmd->parsed()) {
        stf::File f;
        if (!readFile(listPath, &f)) return 1;
        list(f);
        return 0;
    }
    stf::File f;
    if (!readFile(in, &f)) return 1;
    stf::ConvertSettings settings;
    // The option's check admits two words, so anything but "big" is little; when the option is
    // absent, settings.order stays unset and the file keeps its byte order.
    if (!order.empty()) settings.order = order == "big" ? stf::ByteOrder::Big : stf::ByteOrder::Little;
    settings.bits = bits;
    settings.weight = weight;
    bool refused = false;
    // convert() has already changed f in memory when the loop starts. The loop runs to its end
    // before the decision to refuse, so one run names each chunk that fails.
    for (const stf::ChunkLoss& loss : stf::convert(f, settings)) {
        if (loss.tooLarge()) {
            std::fprintf(stderr, "koe-stf: chunk '%s' (%s) at %d bits, weight %.6g: error %.3g %s, above the tolerance %g%s\n",
                         loss.id.c_str(), loss.kind, loss.bits, loss.weight, loss.error, loss.unit, loss.tolerance,
                         lossy ? "; written anyway (--lossy)" : "");
            // One chunk above its tolerance refuses the whole output. With --lossy this stays
            // false and the message is a warning, which --quiet does not silence.
            refused = refused || !lossy;
        } else if (loss.weightChosen && !quiet) {
            std::fprintf(stderr, "koe-stf: chunk '%s' (%s): weight %.6g chosen for %d bits; error %.3g %s\n",
                         loss.id.c_str(), loss.kind, loss.weight, loss.bits, loss.error, loss.unit);
        }
    }
    if (refused) {
        std::fprintf(stderr, "koe-stf: nothing written to %s: give --lossy to write it anyway%s\n",
                     koecli::isStandardStream(out) ? "standard output" : out.c_str(),
                     weight ? ", or leave out --weight to have each chunk's chosen" : "");
        return 1;
    }
    // Checked before the write, because stf::write renames its finished file over the target and
    // would replace the input.
    if (spIsInputPath(out)) {
        koecli::say("cannot write " + out + ": it is also an input of this run");
        return 1;
    }
    std::string error;
    if (koecli::isStandardStream(out)) {
        // Encoded whole first: a reader of the pipe gets the complete file or nothing.
        const std::vector<uint8_t> bytes = stf::encode(f);
        // fwrite may only fill the stdio buffer, so an error such as a full disk can surface as
        // late as the flush; both must succeed for exit status 0.
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "koe-stf: cannot write to standard output\n");
            return 1;
        }
        return 0;
    }
    // The new file is built under a temporary name, so a failed write leaves an existing file at
    // this path as it was.
    if (!stf::write(f, out, &error)) {
        koecli::say(error);
        return 1;
    }
    return 0;
}
