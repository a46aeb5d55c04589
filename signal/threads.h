#pragma once
// How many threads a parallel computation of this process uses.

#include <string>

// Upper bound of any thread count, KOE_THREADS included: more threads than this only add
// start-up cost on any machine this program is meant for.
constexpr int kMaxThreads = 256;

// The thread count for parallel work: KOE_THREADS when it holds a whole number 1 ..
// kMaxThreads (blanks around it allowed), else the CPUs the process may run on
// (usableCpuCount). An unusable KOE_THREADS (empty, 0, negative, not a number, trailing
// text, too large) is reported once per process on the printer stream and ignored. Read
// on every call, so a test may change the variable.
int defaultThreadCount();

// The CPUs of the process's affinity mask, lowered to the cgroup CPU quota (rounded up to
// whole CPUs) of the process's cgroup or any ancestor; at least 1.
int usableCpuCount();

// The tightest CPU quota, in whole CPUs rounded up, of the cgroup named in `procCgroup`
// (the text of /proc/self/cgroup) or any of its ancestors, read below `cgroupRoot`
// (normally /sys/fs/cgroup): cgroup v2 "cpu.max" ("QUOTA PERIOD" or "max PERIOD") and
// cgroup v1 "cpu.cfs_quota_us" / "cpu.cfs_period_us" (quota -1 = none) of the cpu
// controller's hierarchy. 0 when no quota applies or nothing can be read.
int cgroupCpuQuota(const std::string& procCgroup, const std::string& cgroupRoot);

// Parses a KOE_THREADS value: the count, or 0 when it is not a whole number 1 .. kMaxThreads.
int parseThreadCount(const char* text);
