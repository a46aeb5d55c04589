/*
 * Ties directories, redirected streams and configs to objects whose destructors release them, so a
 * test that stops early still cleans up. TempDir turns an stf::File or plain bytes into a file and
 * hands back its path, while free functions build chunks and matrices in memory. Each
 * PrinterCapture reinstates the stream it replaced, so nested captures must end in reverse order.
 */
#pragma once
// Shared by the analysis-file and analysis-cache tests: a scratch directory for written
// analysis files, a config with the engine defaults and a capture of the engine printers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "signal/printer.h"
#include "stf/stf_writer.h"
#include "straight/records.h"

namespace stftest {

class TempDir {
public:
    TempDir() {
        // The random number separates several directories made by one process, which share the
        // process id.
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("koe-stf-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code form does not throw; an exception leaving a destructor would end the test
        // program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // An empty name gives the directory itself, with a trailing separator.
    std::string path(const std::string& name = "") const { return (path_ / name).string(); }

    std::string write(const std::string& name, const stf::File& file) const {
        std::string p = path(name), error;
        // ASSERT_TRUE needs a function returning void, so a failed write is recorded and the path
        // is still returned.
        EXPECT_TRUE(stf::write(file, p, &error)) << error;
        return p;
    }
    std::string writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string p = path(name);
        // The temporary stream is closed at the end of this statement, so the bytes are flushed
        // before the path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

// Everything the engine printers write while it lives.
class PrinterCapture {
public:
    PrinterCapture() : file_(std::tmpfile()) { previous_ = spSetPrinterStream(file_); }
    ~PrinterCapture() {
        spSetPrinterStream(previous_);
        std::fclose(file_);
    }
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
        return s;
    }

private:
    FILE* file_;
    FILE* previous_;
};

// An engine-2000 config with the library defaults (8000 Hz, 1 ms shifts, fftl 1024).
class Config {
public:
    Config() {
        StraightConfigParams p;
        straightInitConfigParams(&p, kParamsVersion, kEngine2000);
        config_ = straightConfigInitialize(&p);
    }
    ~Config() { straightConfigFree(config_); }
    // A copy would free the same config twice.
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    StraightConfig* get() const { return config_; }
    // Gives write access even through a const Config, so tests can adjust settings before a call.
    StraightConfigParams& params() const { return config_->params; }

private:
    StraightConfig* config_;
};

inline stf::Chunk textChunk(const std::string& id, const std::string& text) {
    stf::Chunk c;
    c.isText = true;
    c.text.id = id;
    c.text.text = text;
    return c;
}

// The size is set apart from the bytes and may disagree with them: a size of 16 with the default
// argument declares 16 bytes and holds none.
inline stf::Chunk rawChunk(const std::string& id, int32_t size, std::vector<uint8_t> bytes = {}) {
    stf::Chunk c;
    c.isRaw = true;
    c.rawId = id;
    c.rawSize = size;
    c.rawBytes = std::move(bytes);
    return c;
}

// `rows` rows of `cols` values, value = base + 10 * row + col / 8 (distinct, exact in binary).
inline std::vector<std::vector<double>> rampRows(int rows, int cols, double base = 1.0) {
    // With base 1, row 2 and column 3 hold 1 + 20 + 0.375 = 21.375.
    std::vector<std::vector<double>> m(rows, std::vector<double>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m[r][c] = base + 10.0 * r + c / 8.0;
    return m;
}

}  // namespace stftest
