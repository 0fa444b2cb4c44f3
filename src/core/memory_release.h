// Memory a finished run freed goes back to the system. The allocator keeps what a thread frees in that
// thread's arena, and a run spreads its lists over many download, check, unpack and patch threads: without
// a trim the launcher's idle memory keeps the largest amount every arena once held.
//
// Thread rules: ReturnFreedMemory and FreedMemoryReturns on any thread; the trim locks each arena in turn, so
// it belongs at the end of a run or where it waits, not in a loop. KeepFreedMemoryReturnable once at start,
// before the first thread is made.
#pragma once

// Hands every arena's free pages back to the system.
void ReturnFreedMemory();

// How often ReturnFreedMemory ran since start: the trim's effect on resident memory cannot be read
// reliably, so this shows where a run gave its memory back.
unsigned long FreedMemoryReturns();

// Fixes the allocator's thresholds so that freed memory stays returnable. By default glibc raises them
// after the first large buffer is freed (to 32 MiB for a buffer of its own mapping, 64 MiB for the free top
// of an arena); the trim cannot shrink the top of a thread's arena, so the lists of a game of 100,000
// files would then stay resident in the arenas of the threads that built them.
void KeepFreedMemoryReturnable();
