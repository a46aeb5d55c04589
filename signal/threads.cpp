/*
 * Picks the number of threads for parallel work: a valid KOE_THREADS wins, otherwise the count
 * comes from the CPU affinity mask, lowered by the cgroup CPU quota. The text of /proc/self/cgroup
 * names the process's groups, and for each one the quota files are read from its directory up to
 * the root, keeping the tightest. Throughout the quota helpers 0 means no limit, so an unreadable
 * file or unusable number drops out instead of failing.
 */
#include "signal/threads.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "signal/printer.h"

namespace {

std::atomic<bool> reportedBadValue{false};

bool readFile(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// Whole CPUs of quota/period, rounded up; 0 for no quota or unusable numbers.
int quotaCpus(double quota, double period) {
    // Written as negated comparisons so that NaN is turned away too; a v1 quota of -1 also ends
    // here. A quota of 150000 over a period of 100000 is 1.5, which gives 2 CPUs.
    if (!(quota > 0) || !(period > 0)) return 0;
    const double cpus = std::ceil(quota / period);
    // The bound is tested on the double, because casting a value too large for int is undefined.
    return cpus >= kMaxThreads ? kMaxThreads : static_cast<int>(cpus);
}

int v2Quota(const std::string& dir) {
    std::string text;
    if (!readFile(dir + "/cpu.max", &text)) return 0;
    std::istringstream in(text);
    std::string quota;
    double period = 0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    return quotaCpus(std::strtod(quota.c_str(), nullptr), period);
}

int v1Quota(const std::string& dir) {
    std::string quota, period;
    if (!readFile(dir + "/cpu.cfs_quota_us", &quota) || !readFile(dir + "/cpu.cfs_period_us", &period)) {
        return 0;
    }
    return quotaCpus(std::strtod(quota.c_str(), nullptr), std::strtod(period.c_str(), nullptr));
}

// The smaller positive of a and b (0 = none).
int tighter(int a, int b) { return a == 0 ? b : (b == 0 ? a : std::min(a, b)); }

// Walks from root/relative up to root, keeping the tightest quota.
int tightestOnPath(const std::string& root, std::string relative, int (*quota)(const std::string&)) {
    int best = 0;
    while (true) {
        best = tighter(best, quota(root + relative));
        // Tested after the read, so the root is looked at as well: "/a/b" reads /a/b, then /a,
        // then the empty path, and stops.
        if (relative.empty() || relative == "/") break;
        const size_t slash = relative.find_last_of('/');
        relative = slash == std::string::npos || slash == 0 ? std::string() : relative.substr(0, slash);
    }
    return best;
}

}  // namespace

int parseThreadCount(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // Refuses the empty string and also a sign, which strtol would accept.
    if (*p < '0' || *p > '9') return 0;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    // Trailing text such as "4x" leaves end short of the terminator; ERANGE marks a number too
    // large for long.
    if (*end != '\0' || errno == ERANGE || n < 1 || n > kMaxThreads) return 0;
    return static_cast<int>(n);
}

int cgroupCpuQuota(const std::string& procCgroup, const std::string& cgroupRoot) {
    int best = 0;
    std::istringstream lines(procCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID:CONTROLLERS:PATH"; v2 has ID 0 and no controllers.
        const size_t a = line.find(':');
        // Only the first two colons separate fields, so a path that itself contains colons stays
        // whole.
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        // The root group "/" becomes empty, which keeps a double slash out of the file names built
        // from it.
        if (!path.empty() && path.back() == '/') path.pop_back();
        if (controllers.empty()) {
            best = tighter(best, tightestOnPath(cgroupRoot, path, v2Quota));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name != "cpu") continue;
            // The hierarchy is mounted as "cpu" or together with cpuacct.
            for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"}) {
                best = tighter(best, tightestOnPath(cgroupRoot + mount, path, v1Quota));
            }
        }
    }
    return best;
}

int usableCpuCount() {
    int cpus = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = CPU_COUNT(&set);
    // The affinity call can fail, for instance when the kernel's mask is larger than cpu_set_t,
    // and hardware_concurrency may return 0, hence the two fallbacks.
    if (cpus < 1) cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (cpus < 1) cpus = 1;
    std::string procCgroup;
    if (readFile("/proc/self/cgroup", &procCgroup)) {
        const int quota = cgroupCpuQuota(procCgroup, "/sys/fs/cgroup");
        if (quota > 0 && quota < cpus) cpus = quota;
    }
    return std::min(cpus, kMaxThreads);
}

int defaultThreadCount() {
    const char* text = std::getenv("KOE_THREADS");
    if (text != nullptr) {
        const int n = parseThreadCount(text);
        if (n > 0) return n;
        const int cpus = usableCpuCount();
        // exchange returns the old flag, so a single caller prints even if several threads get
        // here together.
        if (!reportedBadValue.exchange(true)) {
            spMessage("KOE_THREADS=%s is not a whole number from 1 to %d; using %d threads\n", text,
                      kMaxThreads, cpus);
        }
        return cpus;
    }
    return usableCpuCount();
}
