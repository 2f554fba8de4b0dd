/*
 * Tests the mixer that `build_project_runtime_replacement` makes from an engine and a list of
 * tracks, and the offline driver that renders a mixer without a device. The replacement tests
 * start a fake device rig first, because the builder reads its rate and routing from that engine.
 * Bus meters appear in a second step, so one test counts them before and after attaching. The
 * driver test records the length of each block its source is asked for.
 */
#include "daw/engine/project_runtime_build.hpp"

#include <gtest/gtest.h>

#include "daw/engine/offline_audio_driver.hpp"
#include "daw/engine/source_ids.hpp"
#include "fake_device_engine.hpp"

namespace daw::engine {
namespace {

using testing::FakeDeviceEngine;

TEST(ProjectRuntimeReplacement, IsBuiltFromTheEnginesRoutingRateAndTheListedTracks) {
    FakeDeviceEngine rig({.rate = 44'100});
    ASSERT_TRUE(rig.started());
    const std::vector<std::string> owners = {"bass", "drums"};
    ProjectRuntimeReplacement replacement = build_project_runtime_replacement(rig.engine(), owners);

    // The cast gives null both for an absent source and for one of another type, so the assertion
    // must come before the first use.
    auto* metronome = dynamic_cast<Metronome*>(replacement.mixer.get_source_mut(kMetronomeSourceId));
    ASSERT_NE(metronome, nullptr);
    EXPECT_EQ(metronome->sample_rate(), 44'100u);
    EXPECT_FALSE(metronome->settings().enabled);
    for (const std::string& owner : owners) {
        EXPECT_TRUE(replacement.mixer.has_track_bus_buffer(track_input_source_id(owner))) << owner;
    }
    // An unlisted track shows that the buffers come from the list and that the query is not simply
    // true for every id.
    EXPECT_FALSE(replacement.mixer.has_track_bus_buffer(track_input_source_id("keys")));
    EXPECT_EQ(replacement.mixer.master_hardware_route(), std::optional<std::size_t>(0)) << "the engine's routing";
    EXPECT_TRUE(replacement.instrument_node_ids.empty());
}

TEST(ProjectRuntimeReplacement, HasBusMetersOnlyOnceAttached) {
    FakeDeviceEngine rig;
    ASSERT_TRUE(rig.started());
    ProjectRuntimeReplacement replacement = build_project_runtime_replacement(rig.engine(), {});
    const auto bus_meters = [&] {
        std::size_t count = 0;
        for (std::uint8_t i = 0; i < 16; ++i) {
            // Each bool adds 0 or 1, so 16 return and 16 folder buses give at most 32.
            count += replacement.mixer.has_source_meter(return_bus_id(i));
            count += replacement.mixer.has_source_meter(folder_bus_id(i));
        }
        return count;
    };
    EXPECT_EQ(bus_meters(), 0u);
    MeterRegistry meters;
    attach_project_runtime_meters(replacement.mixer, meters);
    EXPECT_EQ(bus_meters(), 32u);
    EXPECT_EQ(meters.snapshot_all().size(), 33u) << "the master's cell as well";
}

// Notes the length of every block it renders.
class BlockLengths final : public audio_api::AudioSource {
public:
    explicit BlockLengths(std::vector<std::size_t>& lengths) : lengths_(&lengths) {}
    void render(std::uint64_t, std::uint32_t, std::span<float> output) noexcept override {
        lengths_->push_back(output.size());
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "block lengths"; }
    AudioSource* as_any_mut() noexcept override { return this; }

private:
    std::vector<std::size_t>* lengths_;
};

TEST(OfflineAudioDriver, RendersInChunksOfAtMost8192SamplesAndCountsFrames) {
    std::vector<std::size_t> lengths;
    // Reserved up front so that `push_back` does not allocate inside the noexcept `render`.
    lengths.reserve(8);
    OfflineAudioDriver driver{mixer::Mixer::with_track_input_source_id_resolver(track_input_source_id), 500, 48'000};
    (void)driver.mixer.add_source(core::AudioSourceId{5}, std::make_unique<BlockLengths>(lengths));
    std::vector<float> output(20'000);
    driver.render_block(output);
    EXPECT_EQ(lengths, (std::vector<std::size_t>{8192, 8192, 3616}));
    // 20'000 samples are 10'000 stereo frames, added to the start position of 500.
    EXPECT_EQ(driver.position, 10'500u);
    driver.render_block({});
    EXPECT_EQ(driver.position, 10'500u);
    EXPECT_EQ(lengths.size(), 3u);
}

} // namespace
} // namespace daw::engine
