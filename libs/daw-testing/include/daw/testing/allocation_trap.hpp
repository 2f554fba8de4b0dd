#pragma once
// Test-only allocation trap. Linking daw::testing replaces the global operator
// new/delete; every allocation or free made on a thread while it holds a
// RealtimeSection is counted as a violation, and the largest block asked for
// is kept for a LargestAllocation; a RefuseAllocationsAbove makes large blocks
// fail as if memory had run out. Tests open a section around each
// render call (on whichever thread renders) and fail when the count grows.
// Counting is lock-free and allocation-free, so it is safe inside the hook.

#include <cstddef>

namespace daw::testing {

// Marks the current thread as real-time for its lifetime. Sections nest.
class RealtimeSection {
public:
    RealtimeSection() noexcept;
    ~RealtimeSection();
    RealtimeSection(const RealtimeSection&) = delete;
    RealtimeSection& operator=(const RealtimeSection&) = delete;
};

// Lets a real-time section allocate for a moment, for work the engine allows
// between blocks (for example applying a topology change).
class AllowAllocation {
public:
    AllowAllocation() noexcept;
    ~AllowAllocation();
    AllowAllocation(const AllowAllocation&) = delete;
    AllowAllocation& operator=(const AllowAllocation&) = delete;

private:
    int saved_depth_;
};

// Allocations and frees counted inside real-time sections, on every thread.
std::size_t realtime_violations() noexcept;

// Whether the calling thread is inside a real-time section.
bool in_realtime_section() noexcept;

// The largest single block asked of operator new on the calling thread while
// the object lives, for tests that bound what an input can make code reserve.
class LargestAllocation {
public:
    LargestAllocation() noexcept;
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    [[nodiscard]] std::size_t bytes() const noexcept;

private:
    std::size_t saved_;
};

// Makes operator new throw std::bad_alloc on the calling thread, while the
// object lives, for every block larger than `bytes`: tests of how code fails
// when memory runs out. Objects nest; the innermost limit holds.
class RefuseAllocationsAbove {
public:
    explicit RefuseAllocationsAbove(std::size_t bytes) noexcept;
    ~RefuseAllocationsAbove();
    RefuseAllocationsAbove(const RefuseAllocationsAbove&) = delete;
    RefuseAllocationsAbove& operator=(const RefuseAllocationsAbove&) = delete;

private:
    std::size_t saved_;
};

// Records the violation count on construction and adds a GoogleTest failure on
// destruction when it grew: `{ ExpectNoAllocation guard; RealtimeSection rt; render(); }`.
class ExpectNoAllocation {
public:
    ExpectNoAllocation() noexcept;
    ~ExpectNoAllocation();
    ExpectNoAllocation(const ExpectNoAllocation&) = delete;
    ExpectNoAllocation& operator=(const ExpectNoAllocation&) = delete;

private:
    std::size_t start_;
};

} // namespace daw::testing

// Runs `statement` inside a real-time section and fails the test if it allocated.
#define DAW_EXPECT_NO_ALLOCATION(statement)                   \
    do {                                                      \
        ::daw::testing::ExpectNoAllocation daw_guard_;        \
        {                                                     \
            ::daw::testing::RealtimeSection daw_rt_;          \
            statement;                                        \
        }                                                     \
    } while (0)
