// The memory limit a render plans for: cgroup v2 and v1 limits read from made-up trees of
// /proc and /sys, as containers, systemd units and cgroup namespaces lay them out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "signal/memory_limit.h"
#include "tests/sequence/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kV2Mount[] = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
constexpr const char kV1Mount[] =
    "31 25 0:27 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n"
    "32 25 0:28 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu\n";

struct Tree {
    const char* name;
    std::string cgroup;     // /proc/self/cgroup
    std::string mountinfo;  // /proc/self/mountinfo; empty: no such file
    std::vector<std::pair<std::string, std::string>> files;  // path below the root, contents
    double limit;
};

TEST(MemoryLimit, CgroupLimitsOfTheProcessAndItsAncestors) {
    const double kUnlimited = HUGE_VAL;
    const std::vector<Tree> trees = {
        // A unit below a slice with the lower limit: the slice's applies.
        {"v2 ancestor", "0::/user.slice/app.service\n", kV2Mount,
         {{"sys/fs/cgroup/user.slice/memory.max", "1000000\n"},
          {"sys/fs/cgroup/user.slice/app.service/memory.max", "max\n"}},
         1000000},
        {"v2 own lower", "0::/a/b\n", kV2Mount,
         {{"sys/fs/cgroup/a/memory.max", "900000\n"}, {"sys/fs/cgroup/a/b/memory.max", "800000\n"}}, 800000},
        // A container in its own cgroup namespace: "/" is the container's cgroup.
        {"v2 namespace", "0::/\n", kV2Mount, {{"sys/fs/cgroup/memory.max", "536870912\n"}}, 536870912},
        // A container whose mount shows only its own cgroup, without a namespace.
        {"v2 mounted subtree", "0::/docker/abc\n", "40 25 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/memory.max", "268435456\n"}}, 268435456},
        // v1 with the memory controller on its own mount, v2 mounted beside it (hybrid).
        {"v1 hybrid", "4:memory:/jobs/one\n1:cpu:/\n0::/\n",
         std::string(kV1Mount) + "33 25 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes", "209715200\n"}},
         209715200},
        {"v1 unlimited", "4:memory:/\n", kV1Mount,
         {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}}, kUnlimited},
        {"v1 controllers joined", "5:cpu,memory:/x\n",
         "31 25 0:27 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
         {{"sys/fs/cgroup/cpu,memory/x/memory.limit_in_bytes", "123456789\n"}}, 123456789},
        // No mount table: the usual mount points.
        {"no mountinfo", "0::/u\n", "", {{"sys/fs/cgroup/u/memory.max", "4096000\n"}}, 4096000},
        {"no limits", "0::/u\n", kV2Mount, {{"sys/fs/cgroup/u/memory.max", "max\n"}}, kUnlimited},
        {"unreadable value", "0::/u\n", kV2Mount, {{"sys/fs/cgroup/u/memory.max", "lots\n"}}, kUnlimited},
        {"no cgroups", "", kV2Mount, {{"sys/fs/cgroup/memory.max", "1000\n"}}, kUnlimited},
    };
    for (const Tree& t : trees) {
        ScratchDir root;
        fs::create_directories(root.path("proc/self"));
        root.write("proc/self/cgroup", t.cgroup);
        if (!t.mountinfo.empty()) root.write("proc/self/mountinfo", t.mountinfo);
        for (const auto& [path, text] : t.files) {
            fs::create_directories(fs::path(root.path(path)).parent_path());
            root.write(path, text);
        }
        EXPECT_EQ(spCgroupMemoryLimitBytes(root.path()), t.limit) << t.name;
    }
    EXPECT_EQ(spCgroupMemoryLimitBytes("/nonexistent-root"), kUnlimited);
}

}  // namespace
