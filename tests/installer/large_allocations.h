// Counts the allocations through operator new of at least a given size while counting is on, so that a test
// can tell a buffer made once per thread from one made for every file of a large game.
#pragma once

#include <cstddef>

namespace installertest {

// Starts counting, from 0, the allocations of atLeast bytes or more on any thread.
void CountLargeAllocations(std::size_t atLeast);
// Stops counting; the allocations counted since the start.
std::size_t StopCountingLargeAllocations();

}  // namespace installertest
