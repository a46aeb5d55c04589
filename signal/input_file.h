#pragma once
// The files a run reads. A reader asks spAdmitInput(path) before it opens a file: a pipe,
// device or socket is refused there (reading one can block forever or never end), and a
// regular file is remembered by device and inode, so that writing an output over any
// input of the run, under whatever name or link, can be refused (AtomicFile::commit).

#include <string>

// True when `path` may be opened for reading: a regular file (remembered as an input of
// this run), "/dev/stdin" (what a program reads for the argument "-", whatever it is),
// or a path that is no file at all (missing, unreachable, a directory), whose
// open then fails, or reads as a directory, with the system's own reason. False for a
// pipe, a character or block device, or a socket: spReadProblem(path) then gives the
// reason ("not a regular file (a pipe)"). Opens nothing; safe to call from any thread.
bool spAdmitInput(const std::string& path);

// Why spAdmitInput refuses `path`, such as "not a regular file (a pipe)"; empty when it
// does not.
std::string spInputRefusal(const std::string& path);

// Whether the file of device `device` and inode `inode` is an input of this run.
bool spIsInputFile(unsigned long long device, unsigned long long inode);

// Whether `path` names (after following links) a file that is an input of this run.
bool spIsInputPath(const std::string& path);
