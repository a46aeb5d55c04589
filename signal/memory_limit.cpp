#include "signal/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// cgroup v1 writes "no limit" as the largest page-aligned 63-bit value; anything from
// 2^60 bytes (an exbibyte) on is taken as no limit.
constexpr double kUnlimitedFrom = 1152921504606846976.0;

struct Mount {
    std::string root;   // the directory of the hierarchy that is mounted
    std::string point;  // where it is mounted
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

bool listsMemory(const std::string& controllers) {
    for (const std::string& c : split(controllers, ',')) {
        if (c == "memory") return true;
    }
    return false;
}

// The limit in one cgroup directory's file; HUGE_VAL for "max", none, or no file.
double readLimit(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max") return HUGE_VAL;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !(v >= 0) || v >= kUnlimitedFrom) return HUGE_VAL;
    return v;
}

// The lowest limit in `fileName` from the process's cgroup `path` up to the mount's top.
double lowestLimit(const std::string& root, const Mount& m, const std::string& path,
                   const std::string& fileName) {
    std::string top = root + m.point;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    std::string rel;
    if (m.root == "/") {
        rel = path;
    } else if (path == m.root || path.compare(0, m.root.size() + 1, m.root + "/") == 0) {
        rel = path.substr(m.root.size());
    }
    // Outside the mounted part (a cgroup namespace shows its own top as "/"): the top only.
    double limit = HUGE_VAL;
    std::string dir = top + rel;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (;;) {
        limit = std::min(limit, readLimit(dir + "/" + fileName));
        if (dir.size() <= top.size()) break;
        dir.erase(dir.rfind('/'));
        if (dir.size() < top.size()) dir = top;
    }
    return limit;
}

}  // namespace

double spCgroupMemoryLimitBytes(const std::string& root) {
    // The process's cgroup in the unified (v2) hierarchy and in v1's memory hierarchy.
    std::string v2Path, v1Path;
    bool inV2 = false, inV1 = false;
    {
        std::ifstream in(root + "/proc/self/cgroup");
        std::string line;
        while (std::getline(in, line)) {
            const std::string::size_type a = line.find(':');
            const std::string::size_type b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
            if (id == "0" && controllers.empty()) {
                v2Path = line.substr(b + 1);
                inV2 = true;
            } else if (listsMemory(controllers)) {
                v1Path = line.substr(b + 1);
                inV1 = true;
            }
        }
    }
    if (!inV2 && !inV1) return HUGE_VAL;

    std::vector<Mount> v2Mounts, v1Mounts;
    {
        std::ifstream in(root + "/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) {
            // id parent major:minor root mount-point options [optional...] - type source super-options
            const std::vector<std::string> f = split(line, ' ');
            const auto dash = std::find(f.begin(), f.end(), "-");
            if (f.size() < 5 || dash == f.end() || dash + 1 == f.end()) continue;
            const std::string& type = *(dash + 1);
            const std::string super = dash + 3 < f.end() ? *(dash + 3) : std::string();
            if (type == "cgroup2") v2Mounts.push_back({f[3], f[4]});
            if (type == "cgroup" && listsMemory(super)) v1Mounts.push_back({f[3], f[4]});
        }
        if (!in.eof() || (v2Mounts.empty() && v1Mounts.empty())) {
            // No mount table to go by: the usual places.
            v2Mounts = {{"/", "/sys/fs/cgroup"}};
            v1Mounts = {{"/", "/sys/fs/cgroup/memory"}};
        }
    }
    double limit = HUGE_VAL;
    if (inV2) {
        for (const Mount& m : v2Mounts) limit = std::min(limit, lowestLimit(root, m, v2Path, "memory.max"));
    }
    if (inV1) {
        for (const Mount& m : v1Mounts) {
            limit = std::min(limit, lowestLimit(root, m, v1Path, "memory.limit_in_bytes"));
        }
    }
    return limit;
}

double spMemoryLimitBytes() {
    double limit =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    if (!(limit > 0)) limit = HUGE_VAL;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit r;
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
            limit = std::min(limit, static_cast<double>(r.rlim_cur));
        }
    }
    return std::min(limit, spCgroupMemoryLimitBytes(""));
}
