#pragma once
// How much memory the process may plan to use, for checks before large allocations.

#include <string>

// Bytes: the machine's physical memory, lowered to the address-space and data limits
// (`ulimit -v`, `ulimit -d`) and to the memory limit of the process's cgroup (a container's
// or a systemd unit's). HUGE_VAL when nothing is known.
double spMemoryLimitBytes();

// Bytes: the lowest memory limit of the process's cgroup and of every cgroup above it, from
// cgroup v2 `memory.max` and cgroup v1 `memory.limit_in_bytes`; HUGE_VAL when none is set
// ("max", v1's huge "unlimited" value, or no cgroup file system). The process's cgroups are
// read from `root` + "/proc/self/cgroup", the mount points of the cgroup file systems from
// `root` + "/proc/self/mountinfo" (/sys/fs/cgroup and /sys/fs/cgroup/memory when it cannot
// be read), and every file below `root`. `root` is "" for the running system; tests give
// a directory holding a made-up tree.
double spCgroupMemoryLimitBytes(const std::string& root);
