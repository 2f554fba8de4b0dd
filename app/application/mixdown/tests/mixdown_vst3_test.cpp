// Renders through real VST3 test bundles: the Synth instrument plays the
// project's notes, and the Gain effect (16 samples of reported latency) moves
// the instrument's MIDI earlier by that much.
#include "mixdown_rig.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"
#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

#include <gtest/gtest.h>

namespace korvanel::mixdown {
namespace {

using namespace testing;

project::TrackPlugin bundle_slot(const std::string& id, const std::string& bundle, const std::string& class_id) {
    project::TrackPlugin slot;
    slot.id = id;
    slot.identifier = daw::plugin_vst3::testing::test_class(bundle, class_id.c_str());
    return slot;
}

// One instrument track playing A4 from beat 1 for a beat, over four beats.
project::Project synth_project() {
    project::Project p = empty_project();
    project::InstrumentTrack keys;
    keys.id = "keys";
    keys.name = "Keys";
    keys.instrument = bundle_slot("synth", "Synth", DTP_SYNTH_CID);
    project::MidiClip clip{.id = "phrase", .start_beat = 0.0, .length_beats = 4.0};
    clip.notes.push_back({.id = "a4", .pitch = 69, .velocity = 100, .start_beat = 1.0, .length_beats = 1.0});
    keys.clips.push_back(clip);
    p.model.tracks.push_back(keys);
    return p;
}

class MixdownVst3Test : public ::testing::Test {
protected:
    RenderedFile render(const project::Project& p) {
        const fs::path out = folder_.path() / "mix.wav";
        auto outcome = Render{p, host_}.into(out);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
        return read_rendered(out);
    }

    daw::testing::TemporaryFolder folder_{"mixdown-vst3"};
    daw::plugin_vst3::Vst3Host host_;
};

TEST_F(MixdownVst3Test, TheSynthSoundsFromItsNote) {
    const RenderedFile out = render(synth_project());
    ASSERT_EQ(out.frames, 4 * kFramesPerBeat);
    const std::uint64_t onset = out.first_sound();
    EXPECT_GE(onset + 1024, kFramesPerBeat);
    EXPECT_LE(onset, kFramesPerBeat + 1024);
    EXPECT_GT(out.peak(0), 0.1f);
}

TEST_F(MixdownVst3Test, AnInstrumentEffectsLatencyMovesItsNotesEarlier) {
    project::Project p = synth_project();
    const std::uint64_t plain = render(p).first_sound();
    std::get<project::InstrumentTrack>(p.model.tracks[0]).effects.push_back(
        bundle_slot("gain", "Gain", DTP_GAIN_COMPONENT_CID));
    const std::uint64_t compensated = render(p).first_sound();
    ASSERT_LT(plain, 4 * kFramesPerBeat);
    EXPECT_EQ(compensated + 16, plain);
}

} // namespace
} // namespace korvanel::mixdown
