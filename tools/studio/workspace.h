#pragma once
// The studio's workspace: one folder whose files the page may open and save. A name from
// the page is never used as a path: it must be a plain file name (no "/", no leading ".",
// no control characters, at most 255 bytes), and files are opened relative to the folder
// without following symbolic links, so nothing outside the folder is read or written.

#include <cstdint>
#include <string>
#include <vector>

namespace koe_studio {

class Workspace {
public:
    Workspace() = default;
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Opens the folder `dir` (made when missing). False with *error when it is not a folder
    // that can be opened.
    bool open(const std::string& dir, std::string* error);

    // The folder's real path (symbolic links resolved), as open() found it.
    const std::string& root() const { return root_; }

    // True when `name` is a plain file name the workspace accepts (see above).
    static bool validName(const std::string& name);

    // The regular files of the folder whose names end in one of the studio's extensions
    // (.musicxml, .xml, .mxl, .mid, .midi, .kar, .txt), sorted by name.
    std::vector<std::string> list() const;

    // Reads the regular file `name` whole. False, with a one-line reason in *error, for a
    // bad name, a symbolic link, something that is not a regular file, a file larger
    // than `maxBytes`, or a read error.
    bool read(const std::string& name, size_t maxBytes, std::string* bytes, std::string* error) const;

    // Replaces (or creates) the file `name` with `bytes` in one step (signal/atomic_file.h):
    // the file holds its earlier contents or the new ones, never a part. A symbolic link
    // or a non-regular file at the name is refused. False with *error when not written.
    bool write(const std::string& name, const std::string& bytes, std::string* error) const;

private:
    int dirFd_ = -1;
    std::string root_;
};

}  // namespace koe_studio
