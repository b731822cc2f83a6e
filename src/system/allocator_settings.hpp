#pragma once

// How the process's allocator gives memory back. glibc raises its mmap threshold to the size of
// every large block it frees (up to 32 MiB): after the first whole-store answer, blocks of some
// megabytes (a folder's text, a piece, a vector of row ids) come from the worker threads' heaps
// instead of mappings of their own, and each answer leaves part of them behind in whichever
// heap made them, so the resident memory grew by 5-10 MB with every answer over 100,000
// certificates. A fixed threshold (which also fixes the trim threshold) keeps every block of
// 128 KiB or more in a mapping that goes back to the system when it is freed.

namespace mervane::system {

// Called first thing in the entry point, before any thread starts.
void fixAllocatorThresholds();

}  // namespace mervane::system
