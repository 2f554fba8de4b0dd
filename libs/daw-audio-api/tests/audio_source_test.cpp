/*
 * Pins down what an audio source gets from its base class when it overrides only the pure minimum.
 * A recording source is driven through the base pointer, and the values it noted show that the
 * default render_with_context forwards position, rate and block to render. The remaining defaults
 * report no latency, no gating, no silence and no reclaim work.
 */
#include "daw/audio_api/audio_source.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace daw::audio_api;

// Overrides only what every source must: render and its label.
class RecordingSource final : public AudioSource {
public:
    void render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output) noexcept override {
        start = start_sample;
        rate = sample_rate;
        // Adds instead of assigning, so a block that starts at 0.5 ends at 1.5; overwriting would
        // give 1.0.
        for (float& s : output) s += 1.0f;
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "recording"; }

    std::uint64_t start = 0;
    std::uint32_t rate = 0;
};

TEST(AudioSource, DefaultsRenderThroughTheContextAndClaimNothing) {
    auto owned = std::make_unique<RecordingSource>();
    // Taken before ownership moves to the base pointer, which cannot reach start and rate.
    RecordingSource& concrete = *owned;
    std::unique_ptr<AudioSource> source = std::move(owned);

    ProcessContext context;
    context.sample_position = 96000;
    context.sample_rate = 48000;
    context.frames = 4;
    std::vector<float> block(8, 0.5f);
    DAW_EXPECT_NO_ALLOCATION(source->render_with_context(context, block));
    EXPECT_EQ(concrete.start, 96000u);
    EXPECT_EQ(concrete.rate, 48000u);
    EXPECT_EQ(block, std::vector<float>(8, 1.5f)) << "sources add into the block";

    EXPECT_EQ(source->debug_label(), "recording");
    EXPECT_EQ(source->latency_samples(), 0u);
    EXPECT_FALSE(source->transport_gated());
    EXPECT_FALSE(source->is_finished());
    EXPECT_FALSE(source->is_silent_for_window(0, 0));
    EXPECT_FALSE(source->is_silent_for_window(0, 1u << 20));
    EXPECT_FALSE(source->needs_main_thread_reclaim());
    EXPECT_EQ(source->as_any_mut(), nullptr);
    source->reclaim_on_control_thread();
}

} // namespace
