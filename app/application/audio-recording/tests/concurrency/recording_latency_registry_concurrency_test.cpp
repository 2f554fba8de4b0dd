/*
 * One thread installs 2,000 sets of latency profiles while the test thread keeps looking one track
 * up. A set carries its generation number in all three figures, so a lookup that mixed two
 * installs would show. The done flag ends the lookups, and the join comes before the final values
 * are checked.
 */
#include "korvanel/audio_recording/recording_latency_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace korvanel::audio_recording {
namespace {

// Installs of whole maps race lookups and offset changes; a reader must see
// one installed generation whole (all three figures equal), never a mix.
TEST(RecordingLatencyRegistryConcurrency, ReadersSeeWholeInstallsWhileOffsetsChange) {
    RecordingLatencyRegistry registry;
    std::atomic<bool> done{false};
    std::thread installer([&] {
        for (std::uint32_t generation = 1; generation <= 2000; ++generation) {
            RecordingLatencyProfiles profiles;
            for (int track = 0; track < 8; ++track) {
                profiles["track-" + std::to_string(track)] = {generation, generation, generation};
            }
            registry.install_profiles(std::move(profiles));
            registry.set_manual_offset(-static_cast<std::int32_t>(generation));
        }
        done = true;
    });
    std::uint32_t last_seen = 0;
    while (!done) {
        const auto profile = registry.profile_for("track-3");
        ASSERT_EQ(profile.input_latency, profile.output_latency);
        ASSERT_EQ(profile.input_latency, profile.plugin_delay);
        // Equal is allowed, as several lookups may fall within one install; a smaller number would
        // mean an older set came back.
        ASSERT_GE(profile.input_latency, last_seen);
        last_seen = profile.input_latency;
    }
    installer.join();
    EXPECT_EQ(registry.profile_for("track-3").input_latency, 2000u);
    EXPECT_EQ(registry.manual_offset(), -2000);
}

} // namespace
} // namespace korvanel::audio_recording
