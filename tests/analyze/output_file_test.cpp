// Output files under fresh temporary names: whatever sits at a name the generator picks
// is never opened, a no-replace commit keeps a file that appeared meanwhile, and a failed
// or abandoned output leaves nothing behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "analyze/output_file.h"
#include "wave_files.h"

using namespace analysis;
using analyze_test::ScratchDir;
namespace fs = std::filesystem;

namespace {

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Random numbers 1, 2, 3, ...: the temporary names are predictable for the test.
uint64_t counter = 0;
uint64_t nextNumber() { return ++counter; }
std::string temporaryFor(uint64_t n) {
    char name[40];
    std::snprintf(name, sizeof name, ".koe-%016llx.tmp", static_cast<unsigned long long>(n));
    return name;
}

TEST(OutputFile, NamesTakenByFilesOrLinksAreSkippedNotFollowed) {
    ScratchDir dir("output_file");
    const std::string victim = dir.file("victim");
    analyze_test::writeText(victim, "precious");
    counter = 0;
    fs::create_symlink(victim, dir.file(temporaryFor(1)));             // a link to a file
    fs::create_symlink(dir.file("nowhere"), dir.file(temporaryFor(2)));  // a dangling link
    analyze_test::writeText(dir.file(temporaryFor(3)), "planted");      // a file

    OutputFile out;
    std::string why;
    ASSERT_TRUE(out.create(dir.file("a.stf"), &why, nextNumber)) << why;
    EXPECT_EQ(out.temporaryName(), temporaryFor(4));
    ASSERT_TRUE(out.write("data", 4, &why)) << why;
    ASSERT_TRUE(out.commit(true, &why)) << why;
    EXPECT_EQ(analyze_test::readText(dir.file("a.stf")), "data");
    EXPECT_EQ(analyze_test::readText(victim), "precious");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_EQ(analyze_test::readText(dir.file(temporaryFor(3))), "planted");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"victim", "a.stf", temporaryFor(1), temporaryFor(2), temporaryFor(3)}));
}

TEST(OutputFile, CommitWithoutReplaceKeepsWhatIsThereAndLeavesNothing) {
    ScratchDir dir("output_file_keep");
    analyze_test::writeText(dir.file("oto.ini"), "mine");
    fs::create_symlink(dir.file("nowhere"), dir.file("link.ini"));
    for (const char* name : {"oto.ini", "link.ini"}) {
        SCOPED_TRACE(name);
        OutputFile out;
        std::string why;
        ASSERT_TRUE(out.create(dir.file(name), &why)) << why;
        ASSERT_TRUE(out.write("proposal", 8, &why));
        EXPECT_FALSE(out.commit(false, &why));
        EXPECT_NE(why.find("File exists"), std::string::npos) << why;
    }
    EXPECT_EQ(analyze_test::readText(dir.file("oto.ini")), "mine");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"oto.ini", "link.ini"}));

    // An abandoned output and one into a missing directory leave nothing either.
    {
        OutputFile out;
        std::string why;
        ASSERT_TRUE(out.create(dir.file("a.stf"), &why));
        ASSERT_TRUE(out.write("half", 4, &why));
    }
    OutputFile missing;
    std::string why;
    EXPECT_FALSE(missing.create(dir.file("no/such/dir/a.stf"), &why));
    EXPECT_NE(why.find("no/such/dir"), std::string::npos) << why;
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"oto.ini", "link.ini"}));
}

}  // namespace
