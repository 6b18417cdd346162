#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

}  // namespace

// Its own translation unit: inlined next to a delete, GCC takes the malloc for a mismatch.
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zeb::media::test {

void StartCountingAllocations() {
    allocations = 0;
    counting = true;
}

std::uint64_t StopCountingAllocations() {
    counting = false;
    return allocations.load();
}

}  // namespace zeb::media::test
