#pragma once
// Counts calls of the global operator new, so tests can show that a block's
// Process allocates nothing once it is configured. Link vorn_testsupport into
// the test executable; the replacement operators are defined there.
//
//   vorntest::AllocationScope scope;
//   processor.Process(out, in, n);
//   EXPECT_EQ(scope.Count(), 0u);
#include <atomic>
#include <cstddef>

namespace vorntest {

// Allocations made on the calling thread since program start.
std::size_t ThreadAllocationCount();

class AllocationScope {
public:
    AllocationScope() : start_(ThreadAllocationCount()) {}
    std::size_t Count() const { return ThreadAllocationCount() - start_; }

private:
    std::size_t start_;
};

}  // namespace vorntest
