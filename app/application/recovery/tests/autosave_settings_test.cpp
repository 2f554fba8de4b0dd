/*
 * Checks the process-wide autosave interval and retention: the defaults hold until something is
 * configured, and each configured value is stored clamped, so 601 seconds becomes 600.
 */
#include "korvanel/recovery/autosave_settings.hpp"

#include <gtest/gtest.h>

namespace korvanel::recovery {
namespace {

TEST(AutosaveSettings, ConfiguredValuesAreClamped) {
    EXPECT_EQ(autosave_interval_secs(), 30U);
    EXPECT_EQ(autosave_retention(), 5U);
    struct Case {
        std::uint64_t interval, retention, stored_interval, stored_retention;
    };
    for (const Case c : {Case{0, 0, 10, 1}, Case{45, 7, 45, 7}, Case{601, 21, 600, 20}, Case{600, 20, 600, 20}}) {
        configure_autosave(c.interval, c.retention);
        EXPECT_EQ(autosave_interval_secs(), c.stored_interval);
        EXPECT_EQ(autosave_retention(), c.stored_retention);
    }
    // Puts the defaults back, because the settings outlive this test.
    configure_autosave(default_autosave_interval_secs, default_autosave_retention);
}

} // namespace
} // namespace korvanel::recovery
