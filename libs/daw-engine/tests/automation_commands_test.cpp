// The gain, pan and parameter commands that automation and MIDI mappings
// become: whole-track versus single-source addressing and the value tapers.

#include "daw/engine/automation_commands.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace daw::engine {
namespace {

using MC = MasterCommand;
namespace target = scheduler::automation_target;

// Builds commands from fixed inputs and reads back the alternative each one holds in its value,
// with no engine or queue running. The alternative shows the addressing: a source equal to the
// track's own input source id gives the owner form, which carries the track id, while kClip gives
// the form that carries the source id. kClip must therefore differ from the ids derived for
// "track-a" and "t".
constexpr core::AudioSourceId kClip{0x5000};

TEST(AutomationCommands, TrackInputSourceAddressesTheWholeTrackAndAnyOtherSourceOnlyItself) {
    const core::AudioSourceId own = track_input_source_id("track-a");

    const MC owner_gain = track_gain_command("track-a", own, 7, -3.0F);
    const auto* og = std::get_if<MC::SetTrackOwnerGainDbAt>(&owner_gain.value);
    // get_if gives null for another alternative, so the assertion has to stop the test before the
    // reads below.
    ASSERT_NE(og, nullptr);
    EXPECT_EQ(og->track_id, "track-a");
    EXPECT_EQ(og->sample_offset, 7u);
    EXPECT_FLOAT_EQ(og->gain_db, -3.0F);

    const MC clip_gain = track_gain_command("track-a", kClip, 7, -3.0F);
    const auto* cg = std::get_if<MC::SetTrackGainDbAt>(&clip_gain.value);
    ASSERT_NE(cg, nullptr);
    EXPECT_EQ(cg->id, kClip);

    const MC owner_pan = track_pan_command("track-a", own, 0, 0.25F);
    ASSERT_NE(std::get_if<MC::SetTrackOwnerPanAt>(&owner_pan.value), nullptr);
    EXPECT_EQ(std::get<MC::SetTrackOwnerPanAt>(owner_pan.value).track_id, "track-a");
    const MC clip_pan = track_pan_command("track-a", kClip, 0, 0.25F);
    ASSERT_NE(std::get_if<MC::SetTrackPanAt>(&clip_pan.value), nullptr);
    EXPECT_EQ(std::get<MC::SetTrackPanAt>(clip_pan.value).id, kClip);
}

TEST(AutomationCommands, ValuesGoThroughTheGainTaperAndThePanLaw) {
    const core::AudioSourceId own = track_input_source_id("t");
    struct Case {
        float value;
        float gain_db;
        float pan;
    };
    const float minus_infinity = -std::numeric_limits<float>::infinity();
    // Halfway, -27 dB is what a straight line from -60 to 6 gives (-60 + 0.5 * 66), yet 0 must be
    // true silence, not -60. Pan follows 2 * value - 1, so 0.5 lands on the centre.
    for (const Case c : {Case{0.0F, minus_infinity, -1.0F}, Case{0.5F, -27.0F, 0.0F}, Case{1.0F, 6.0F, 1.0F}}) {
        SCOPED_TRACE(c.value);
        const MC gain = automation_command(target::TrackGain{own, "t"}, c.value, 3);
        const auto& g = std::get<MC::SetTrackOwnerGainDbAt>(gain.value);
        // Compared exactly, because a tolerant float comparison would accept the largest finite
        // value as infinity.
        EXPECT_EQ(g.gain_db, c.gain_db);
        EXPECT_EQ(g.sample_offset, 3u);
        const MC pan = automation_command(target::TrackPan{kClip, "t"}, c.value, 3);
        EXPECT_EQ(std::get<MC::SetTrackPanAt>(pan.value).pan, c.pan);
    }
}

TEST(AutomationCommands, PluginParameterKeepsItsNormalizedValueSlotAndSource) {
    // No taper applies here: 0.25 must arrive as 0.25, where a pan target would turn it into -0.5.
    const MC param =
        automation_command(target::PluginParameter{kClip, core::PluginSlotKind::effect(2), 17}, 0.25F, 5);
    const auto* set = std::get_if<MC::SetPluginParameter>(&param.value);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->slot, core::PluginSlotKind::effect(2));
    EXPECT_EQ(set->parameter_id, 17u);
    EXPECT_FLOAT_EQ(set->normalized_value, 0.25F);
    EXPECT_EQ(set->sample_offset, 5u);
    EXPECT_EQ(set->target, kClip);
}

} // namespace
} // namespace daw::engine
