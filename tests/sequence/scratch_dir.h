#pragma once
// A fresh directory for one test's files, removed afterwards. With `enter` set the process
// works inside it meanwhile, so a defaultSetting.ini written there is the one the reader
// sees and no other test's files are in the way.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class ScratchDir {
public:
    explicit ScratchDir(bool enter = false) {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("koe-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        if (enter) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes `bytes` unchanged to `name` inside the directory; returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string path(const std::string& name = "") const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};
