/*
 * Replaces global operator new and delete with versions built on malloc and aligned_alloc that
 * count calls in a thread-local total. Frees don't lower the total, so a caller reads it before
 * and after the code under test and takes the difference.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so allocations of gtest's or another thread's do not count.
thread_local std::size_t tAllocations = 0;

// Counts before trying malloc, so a failed attempt counts too. Zero becomes one byte because
// malloc(0) may return null, which would pass here for lack of memory.
void* CountedAlloc(std::size_t size) {
    ++tAllocations;
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
    ++tAllocations;
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*)) a = sizeof(void*);
    // Rounded up to a multiple of the alignment: 20 bytes at 16 become (20 + 15) / 16 * 16 = 32.
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0) rounded = a;
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace vorntest {
std::size_t ThreadAllocationCount() { return tAllocations; }
}  // namespace vorntest

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return CountedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return CountedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return CountedAlignedAlloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAlignedAlloc(size, a); }
// Blocks from malloc and aligned_alloc both go back through free, so size and alignment can be
// ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
