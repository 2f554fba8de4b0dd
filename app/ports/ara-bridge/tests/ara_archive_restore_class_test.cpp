/*
 * Checks how the VST3 layer's restore outcomes map to the bridge's coarser classes, using a table
 * with one row for each alternative of the outcome variant.
 */
#include "korvanel/ara_bridge/ara_archive_restore_class.hpp"

#include "daw/plugin_vst3/ara/archive.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using korvanel::ara_bridge::AraArchiveRestoreClass;
using korvanel::ara_bridge::ara_archive_restore_class;
namespace restore = daw::plugin_vst3::ara_restore;

// Against the VST3 layer's own outcome, so a reordered or added alternative there shows here.
TEST(AraArchiveRestoreClass, MapsTheEightRestoreOutcomesToSixClasses) {
    using Outcome = daw::plugin_vst3::AraArchiveRestoreOutcome;
    struct RestoreClassCase {
        Outcome outcome;
        AraArchiveRestoreClass restore_class;
    };
    // Rows must stand in the order of the variant's alternatives, since the loop compares each
    // index with its row number. The two incompatibility outcomes share Mismatch; TooLarge, here
    // one above its second number, shares Invalid with Failed.
    const std::vector<RestoreClassCase> cases = {
        {restore::Restored{}, AraArchiveRestoreClass::Restored},
        {restore::NoArchive{}, AraArchiveRestoreClass::NoArchive},
        {restore::NotRestored{}, AraArchiveRestoreClass::NotRestored},
        {restore::Unsupported{}, AraArchiveRestoreClass::Unsupported},
        {restore::FactoryMismatch{"a", "b"}, AraArchiveRestoreClass::Mismatch},
        {restore::ArchiveIdIncompatible{"a", "b"}, AraArchiveRestoreClass::Mismatch},
        {restore::TooLarge{67'108'865, 67'108'864}, AraArchiveRestoreClass::Invalid},
        {restore::Failed{}, AraArchiveRestoreClass::Invalid},
    };
    // The loop sees only the rows present, so a missing one has to be caught here.
    ASSERT_EQ(cases.size(), std::variant_size_v<Outcome>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].outcome.index(), i);
        EXPECT_EQ(ara_archive_restore_class(cases[i].outcome), cases[i].restore_class) << i;
    }
}

} // namespace
