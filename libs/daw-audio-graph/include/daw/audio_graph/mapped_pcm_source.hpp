#pragma once
// Plays a warped clip: follows a SourceTimeMap through a ClipStretchRuntime and
// applies the clip's gain shape, the clip spanning the map. Built on a control
// thread; rendered on the thread that renders the mixer, where it adds into
// the block and never allocates, locks or frees. A block that starts where the
// last one stopped streams on; any jump resets the stretcher and pre-rolls it.
// The stretcher is fed its output latency ahead of the frame the map plays.
// A block longer than the scratch (or the runtime's largest block) is cleared
// and nothing else happens.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_graph/clip_stretch_runtime.hpp"
#include "daw/audio_graph/shared_pcm.hpp"
#include "daw/audio_graph/source_gain_shape.hpp"
#include "daw/audio_graph/source_time_map.hpp"

namespace daw::audio_graph {

class MappedPcmSource final : public audio_api::AudioSource {
public:
    // `scratch` holds one chunk of stretcher output (the clip layer gives 16384
    // zeroed samples).
    MappedPcmSource(SourceTimeMap map, ClipStretchRuntime stretch, SourceGainShape shape, std::vector<float> scratch,
                    std::string label, SharedPcm pcm)
        : map_(std::move(map)),
          stretch_(std::move(stretch)),
          shape_(std::move(shape)),
          scratch_(std::move(scratch)),
          label_(std::move(label)),
          pcm_(std::move(pcm)) {}

    void render(std::uint64_t start, std::uint32_t rate, std::span<float> out) noexcept override;
    [[nodiscard]] bool is_silent_for_window(std::uint64_t start, std::uint64_t frames) const noexcept override;
    [[nodiscard]] std::string_view debug_label() const noexcept override { return label_; }
    [[nodiscard]] audio_api::AudioSource* as_any_mut() noexcept override { return this; }
    [[nodiscard]] bool transport_gated() const noexcept override { return true; }

    // The timeline sample where the last render stopped; none before the first.
    [[nodiscard]] std::optional<std::uint64_t> continuity() const noexcept { return continuity_; }
    // The next source frame fed to the stretcher.
    [[nodiscard]] std::int64_t read_position() const noexcept { return read_pos_; }

    // Between blocks, on the rendering thread: exchanges the gain shape (the
    // caller retires the old one).
    void swap_gain_shape(SourceGainShape& shape) noexcept { std::swap(shape_, shape); }

private:
    void seek(std::uint64_t position) noexcept;

    std::optional<std::uint64_t> continuity_;
    SourceTimeMap map_;
    ClipStretchRuntime stretch_;
    SourceGainShape shape_;
    std::vector<float> scratch_;
    std::string label_;
    SharedPcm pcm_;
    std::int64_t read_pos_ = 0;
};

} // namespace daw::audio_graph
