#pragma once
// Settings of the C library's allocator for a render.

// A render decodes an analysis of a few megabytes per note and frees it soon after, on the
// calling thread and on the row threads alike. This keeps such blocks in the heap for the
// next decode (no fresh pages to fault in each time) and keeps every thread on one heap (so
// memory freed by one thread serves the others, instead of each thread's heap holding its
// own peak). Call once, before the render's first allocation of that kind.
void tuneAllocatorForRendering();
