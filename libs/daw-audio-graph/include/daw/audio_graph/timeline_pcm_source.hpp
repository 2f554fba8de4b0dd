#pragma once
// Plays decoded clip audio placed on the timeline at its own speed, with the
// clip's gain, envelope and fades. Built field by field on a control thread
// (the clip layer clamps the fades to the clip first); rendered on the thread
// that renders the mixer, where it adds into the block and never allocates,
// locks or frees. Keeps no state between blocks. The source offset is signed:
// a negative one starts the audio that many frames into the clip.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_graph/shared_pcm.hpp"
#include "daw/audio_graph/source_gain_shape.hpp"

namespace daw::audio_graph {

class TimelinePcmSource final : public audio_api::AudioSource {
public:
    TimelinePcmSource(SourceGainShape shape, std::string label, SharedPcm pcm, std::uint64_t clip_start,
                      std::uint64_t clip_end, std::int64_t source_offset)
        : shape_(std::move(shape)),
          label_(std::move(label)),
          pcm_(std::move(pcm)),
          clip_start_(clip_start),
          clip_end_(clip_end),
          source_offset_(source_offset) {}

    // Adds the clip's frames inside [start, start + frames) to `out`; `rate` is
    // ignored because the audio is already at the engine rate.
    void render(std::uint64_t start, std::uint32_t rate, std::span<float> out) noexcept override;
    [[nodiscard]] bool is_silent_for_window(std::uint64_t start, std::uint64_t frames) const noexcept override;
    [[nodiscard]] std::string_view debug_label() const noexcept override { return label_; }
    [[nodiscard]] audio_api::AudioSource* as_any_mut() noexcept override { return this; }
    [[nodiscard]] bool transport_gated() const noexcept override { return true; }

    // Between blocks, on the rendering thread: exchanges the gain shape (the
    // caller retires the old one) and moves the clip on the timeline.
    void swap_gain_shape(SourceGainShape& shape) noexcept { std::swap(shape_, shape); }
    void set_placement(std::uint64_t clip_start, std::uint64_t clip_end, std::int64_t source_offset) noexcept {
        clip_start_ = clip_start;
        clip_end_ = clip_end;
        source_offset_ = source_offset;
    }

private:
    SourceGainShape shape_;
    std::string label_;
    SharedPcm pcm_;
    std::uint64_t clip_start_;
    std::uint64_t clip_end_; // timeline sample after the clip's last
    std::int64_t source_offset_; // source frame playing at clip_start
};

} // namespace daw::audio_graph
