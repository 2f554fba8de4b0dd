/*
 * Feeds chunks to a ByteTail and checks that it gives back just the newest bytes within its limit,
 * that taking them leaves it empty, and that its capacity stays within the limit while it grows.
 */
#include "byte_tail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::plugin_catalog {
namespace {

TEST(ByteTail, KeepsTheNewestBytesAcrossChunksOfAnySize) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::string kept;
    };
    const Case cases[] = {
        {"nothing", {}, ""},
        {"below the limit", {"ab", "cde"}, "abcde"},
        {"exactly the limit", {"abcd", "efgh"}, "abcdefgh"},
        {"one byte over", {"abcdefgh", "i"}, "bcdefghi"},
        {"a chunk that fills and wraps", {"abcdef", "ghijk"}, "defghijk"},
        {"wrapping several times", {"abcdefgh", "ijk", "lmnop", "qr"}, "klmnopqr"},
        {"a chunk as long as the limit", {"abc", "12345678"}, "12345678"},
        {"a chunk longer than the limit", {"abc", "0123456789"}, "23456789"},
        {"after a long chunk, wrapping again", {"0123456789", "xy"}, "456789xy"},
    };
    for (const Case& c : cases) {
        // Limit 8, initial capacity 2, so longer inputs outgrow the start. "abcdef" and "ghijk"
        // make 11 bytes; the oldest three go and "defghijk" stays.
        ByteTail tail(8, 2);
        for (const auto& chunk : c.chunks) tail.append(chunk);
        EXPECT_EQ(tail.take(), c.kept) << c.what;
        EXPECT_EQ(tail.take(), "") << c.what;
    }
}

TEST(ByteTail, GrowsFromItsInitialCapacityToTheLimitAndNoFurther) {
    ByteTail tail(262'144, 8192);
    EXPECT_EQ(tail.capacity(), 8192u);
    const std::string chunk(5000, 'x'); // a size that does not divide the limit
    for (int i = 0; i < 200; ++i) {
        tail.append(chunk);
        ASSERT_LE(tail.capacity(), 262'144u) << "after " << i + 1 << " chunks";
    }
    // 200 chunks of 5000 bytes are 1,000,000 bytes; the limit is passed at the 53rd chunk, and the
    // tail stays full from there.
    EXPECT_EQ(tail.size(), 262'144u);
}

} // namespace
} // namespace korvanel::plugin_catalog
