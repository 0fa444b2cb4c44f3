// Memory a finished run freed goes back to the system. The allocator keeps what a thread frees in that
// thread's arena, and a run spreads its lists over many download and check threads: without a trim the
// launcher's idle memory keeps the largest amount every arena once held.
//
// Thread rules: any thread; the trim locks each arena in turn, so it belongs at the end of a run, not in
// a loop.
#pragma once

// Hands every arena's free pages back to the system.
void ReturnFreedMemory();
