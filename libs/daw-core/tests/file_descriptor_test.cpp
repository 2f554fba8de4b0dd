/*
 * Hands real descriptors of /dev/null to FileDescriptor objects and asks the kernel, through
 * is_open, which numbers are still open after moves, closes, releases and scope ends.
 */
#include "daw/core/file_descriptor.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>

namespace {

using daw::core::FileDescriptor;

// errno is looked at only when fcntl has failed; EBADF is the answer for a number that is not
// open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FileDescriptor, OwnershipMovesAndEachDescriptorIsClosedOnce) {
    const int first = open_null();
    const int second = open_null();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        FileDescriptor a(first);
        FileDescriptor b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), first);

        FileDescriptor c(second);
        c = std::move(b); // closes `second`, takes `first`
        EXPECT_FALSE(is_open(second));
        EXPECT_TRUE(is_open(first));
        EXPECT_EQ(c.get(), first);
    }
    EXPECT_FALSE(is_open(first));
}

TEST(FileDescriptor, CloseReportsOnceAndReleaseKeepsTheDescriptorOpen) {
    FileDescriptor empty;
    EXPECT_EQ(empty.close(), 0);

    const int fd = open_null();
    FileDescriptor owned(fd);
    EXPECT_EQ(owned.close(), 0);
    EXPECT_FALSE(owned.valid());
    EXPECT_EQ(owned.close(), 0); // a second close touches no descriptor

    // The kernel gives out the lowest free number, so kept may equal fd; owned, still in scope,
    // must no longer refer to it.
    const int kept = open_null();
    {
        FileDescriptor released(kept);
        EXPECT_EQ(released.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

} // namespace
