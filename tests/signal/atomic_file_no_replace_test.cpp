// commitIfAbsent: a new file appears whole, and a file or link that is at the target's
// name by the time of the commit is kept, whenever it came.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "signal/atomic_file.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", which is what the dangling link case expects.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Entries are listed by name without following links, so a dangling link counts too.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(AtomicFileNoReplace, CreatesANewFileAndKeepsOneThatAppeared) {
    std::string pattern = (fs::temp_directory_path() / "koe-noreplace-XXXXXX").string();
    // mkdtemp overwrites the X's in place, hence the mutable string.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const struct {
        const char* label;
        void (*plant)(const fs::path& target);  // after open(), before the commit
        bool created;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, true},
        {"a file", [](const fs::path& t) { std::ofstream(t) << "theirs"; }, false},
        {"a dangling link", [](const fs::path& t) { fs::create_symlink(t.parent_path() / "nowhere", t); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path target = dir / "oto.ini";
        // Clears what the previous case left; remove() takes a link itself, not what it points to.
        fs::remove(target);
        AtomicFile f;
        ASSERT_TRUE(f.open(target.string()));
        ASSERT_EQ(write(f.fd(), "mine", 4), 4);
        // The target appears only now, so a check made in open() could not have seen it; the
        // commit itself has to notice.
        c.plant(target);
        EXPECT_EQ(f.commitIfAbsent(), c.created);
        // EEXIST tells the caller that the name was taken, as opposed to a failed write.
        EXPECT_EQ(f.error(), c.created ? 0 : EEXIST);
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(listing(dir), std::set<std::string>{"oto.ini"});  // no temporary left
        const std::string expected = c.created ? "mine" : std::string(c.label) == "a file" ? "theirs" : "";
        EXPECT_EQ(readText(target), expected);
        // The commit must not write through the planted link and create the file it names.
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
    fs::remove_all(dir);
}

}  // namespace
