/*
 * Checks the shape of generated version 4 UUIDs and that a thousand of them are all different.
 */
#include "daw/core/uuid_v4.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {

TEST(UuidV4, LowerCaseVersion4TextAndNoRepeats) {
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = daw::core::new_uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            // The hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(id[k], '-') << id;
            } else {
                ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        // The variant's top two bits are 10, which leaves 8, 9, a or b as this digit.
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
