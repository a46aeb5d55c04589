#pragma once
// A FILE* that reads an open descriptor at an offset of its own (pread), so that several
// threads can each read the same file through one descriptor, opened once, without
// sharing a position. The stream reads and seeks (SEEK_SET, SEEK_CUR, SEEK_END); it cannot
// write. Closing it (fclose) leaves the descriptor open.

#include <cstdio>

// A new read-only stream over `fd` (an open, seekable descriptor the caller keeps open
// while the stream lives), positioned at 0; null when one cannot be made.
FILE* openSharedFile(int fd);
