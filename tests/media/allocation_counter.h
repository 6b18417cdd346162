// Counts the process's allocations through operator new (allocation_counter.cpp replaces it;
// link that file into one test program only).
#pragma once

#include <cstdint>

namespace zeb::media::test {

void StartCountingAllocations();
// The allocations on any thread since StartCountingAllocations.
std::uint64_t StopCountingAllocations();

}  // namespace zeb::media::test
