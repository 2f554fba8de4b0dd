#pragma once
// Test sources and plug-ins for driving the mixer block by block: signals
// computed from the absolute frame (so positions and delays are visible), a
// latent insert plug-in that really delays its input, and a
// helper that renders one block inside an allocation trap; insert plug-ins
// are the plug-in layer's fake instances.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "daw/mixer/mixer.hpp"
#include "daw/mixer/scaled_sum.hpp"
#include "daw/mixer/track_input_source_id.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/testing/allocation_trap.hpp"

namespace daw::mixer::testing {

constexpr AudioSourceId operator""_id(unsigned long long v) { return AudioSourceId{v}; }

// Left and right of absolute frame n.
using Signal = std::function<std::pair<float, float>(std::uint64_t frame)>;

inline Signal constant(float value) {
    return [value](std::uint64_t) { return std::pair{value, value}; };
}
inline Signal impulse_at(std::uint64_t at, float value = 1.0f) {
    return [at, value](std::uint64_t n) { return n == at ? std::pair{value, value} : std::pair{0.0f, 0.0f}; };
}
inline Signal sine(double frequency, std::uint32_t rate, float amplitude) {
    return [=](std::uint64_t n) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979 * frequency * n / rate));
        return std::pair{v, v};
    };
}

class SignalSource final : public AudioSource {
public:
    explicit SignalSource(Signal signal, std::uint32_t latency = 0, bool gated = false, bool silent = false)
        : signal_(std::move(signal)), latency_(latency), gated_(gated), silent_(silent) {}

    void render(std::uint64_t start, std::uint32_t, std::span<float> out) noexcept override {
        ++renders;
        for (std::size_t f = 0; f < out.size() / 2; ++f) {
            const auto [l, r] = signal_(start + f);
            out[2 * f] += l;
            out[2 * f + 1] += r;
        }
    }
    [[nodiscard]] bool is_silent_for_window(std::uint64_t, std::uint64_t) const noexcept override { return silent_; }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "signal"; }
    [[nodiscard]] std::uint32_t latency_samples() const noexcept override { return latency_; }
    [[nodiscard]] bool transport_gated() const noexcept override { return gated_; }

    int renders = 0;

private:
    Signal signal_;
    std::uint32_t latency_;
    bool gated_;
    bool silent_;
};

inline std::unique_ptr<SignalSource> source(Signal signal, std::uint32_t latency = 0, bool gated = false,
                                            bool silent = false) {
    return std::make_unique<SignalSource>(std::move(signal), latency, gated, silent);
}

// An insert plug-in that delays its input by `frames` while reporting
// `reported` frames of latency (a plug-in may misreport).
inline std::unique_ptr<plugin_api::PluginInstance> latent_delay_plugin(std::uint32_t frames,
                                                                      std::optional<std::uint32_t> reported = {}) {
    auto ring = std::make_shared<std::vector<float>>(2 * std::size_t{frames} + 2, 0.0f);
    auto pos = std::make_shared<std::size_t>(0);
    plugin_api::testing::FakePluginOptions options;
    options.name = "Delay";
    options.latency_samples = reported.value_or(frames);
    options.process = [frames, ring, pos](plugin_api::PluginProcessBlock& block)
        -> std::expected<void, plugin_api::PluginProcessError> {
        const auto out = block.audio_output().samples();
        const auto in = block.audio_input()->samples();
        const std::size_t length = 2 * std::size_t{frames};
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (length == 0) {
                out[i] = in[i];
                continue;
            }
            out[i] = (*ring)[*pos];
            (*ring)[*pos] = in[i];
            *pos = (*pos + 1) % length;
        }
        return {};
    };
    return plugin_api::testing::FakePlugin::make(std::move(options));
}

// An insert plug-in that multiplies by a gain; no latency.
inline std::unique_ptr<plugin_api::testing::FakePlugin> gain_plugin(float gain) {
    plugin_api::testing::FakePluginOptions options;
    options.name = "Gain";
    options.process = plugin_api::testing::FakePlugin::gain(gain);
    return plugin_api::testing::FakePlugin::make(std::move(options));
}

inline Mixer make_mixer() { return Mixer::with_track_input_source_id_resolver(default_track_input_source_id); }
inline AudioSourceId track_id(const std::string& name) { return default_track_input_source_id(name); }

// One offline-prepared block rendered in real-time conditions.
inline std::vector<float> render_block(Mixer& mixer, std::uint64_t start, std::uint32_t rate, std::size_t frames,
                                       TransportPhase phase = TransportPhase::Playing) {
    mixer.prepare_realtime_state();
    std::vector<float> out(2 * frames, 0.5f);
    DAW_EXPECT_NO_ALLOCATION(mixer.render_realtime_transport(start, rate, out, phase));
    return out;
}

// Renders `total` frames in blocks and returns the concatenated output.
inline std::vector<float> render_frames(Mixer& mixer, std::uint32_t rate, std::size_t block, std::size_t total,
                                        std::uint64_t start = 0) {
    std::vector<float> all;
    for (std::size_t done = 0; done < total; done += block) {
        const std::vector<float> out = render_block(mixer, start + done, rate, block);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

inline std::size_t first_nonzero_frame(const std::vector<float>& out) {
    for (std::size_t f = 0; f < out.size() / 2; ++f) {
        if (out[2 * f] != 0.0f || out[2 * f + 1] != 0.0f) return f;
    }
    return out.size() / 2;
}

inline constexpr float kCentre = 0.70710677f;

} // namespace daw::mixer::testing
