// Instance creation with the VST3 test bundles on the shared JACK test server
// (skipped without one): the Synth with the Gain behind it, heard by a
// recorder client downstream of the engine's ports.

#include "jack_engine.hpp"

#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
namespace vst3_testing = daw::plugin_vst3::testing;

TEST(PluginInstancesOnJack, TheSynthWithTheGainBehindItIsHeard) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    InstanceCommandRig rig(true, false);
    auto recorder = start_jack_engine(rig, server);
    ASSERT_TRUE(recorder) << recorder.error();

    auto synth = rig.create({.track_id = "keys", .plugin_id = plugin_id_of(vst3_testing::synth_class()),
                             .slot = "instrument", .instance_id = "synth"});
    ASSERT_TRUE(synth) << synth.error();
    auto gain = rig.create({.track_id = "keys", .plugin_id = plugin_id_of(vst3_testing::gain_class()), .slot = "insert"});
    ASSERT_TRUE(gain) << gain.error();
    ASSERT_TRUE(rig.engine_state.send(daw::engine::MasterCommand::EnqueueLiveMidiBlock{
        source_of("synth"), std::make_unique<daw::audio_api::MidiEventBlock>(daw::audio_api::MidiEventBlock::from_events(
                                0, 256, {daw::audio_api::TimedMidiEvent::note_on(0, 60, 100, 0)}, 0))}));

    const auto recording = (*recorder)->record(48'000 / 4);
    ASSERT_TRUE(recording);
    float loudest = 0.0f;
    for (const float sample : recording->channels[0]) loudest = std::max(loudest, std::abs(sample));
    EXPECT_GT(loudest, 0.01f);
    (void)rig.engine_state.take_engine();
}

} // namespace
} // namespace korvanel::ui::plugin_commands
