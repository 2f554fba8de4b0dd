#include "korvanel/audio_files/rubber_band_time_stretcher.hpp"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "daw/audio_graph/clip_stretch_runtime.hpp"

namespace korvanel::audio_files {
namespace {

using RubberBand::RubberBandStretcher;
using daw::audio_graph::ClipStretchRuntime;
using daw::audio_graph::StretchLatency;

// Rubber Band is fed and drained in pieces of this size, so its own buffers
// never grow while rendering.
constexpr std::size_t kChunkFrames = 1024;

// The time ratio (output / input) is the inverse of the clip rate.
constexpr double kMinRatio = 1.0 / ClipStretchRuntime::kMaxRate;
constexpr double kMaxRatio = 1.0 / ClipStretchRuntime::kMinRate;

// Rubber Band holds back input until it has a window beyond the frame it
// synthesises, more the faster the source plays. The cushion, in source
// frames, covers that with a fifth to spare: a multiple of the start pad
// (which scales with the window) growing with the rate, as measured on every
// call size up to the largest block.
struct CushionShape {
    double pads;          // at rate 0
    double pads_per_rate; // added per unit of rate
};

constexpr CushionShape cushion_shape(RubberBandTimeStretcher::Preset preset) {
    return preset == RubberBandTimeStretcher::Preset::Live ? CushionShape{3.5, 1.6} : CushionShape{1.45, 1.2};
}

RubberBandStretcher::Options options_for(RubberBandTimeStretcher::Preset preset) {
    return RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever |
           (preset == RubberBandTimeStretcher::Preset::Live ? RubberBandStretcher::OptionEngineFaster
                                                            : RubberBandStretcher::OptionEngineFiner);
}

// Interleaved stereo frames in a preallocated ring. A push into a full ring
// drops the oldest frames.
class StereoFifo {
public:
    explicit StereoFifo(std::size_t capacity_frames) : samples_(2 * capacity_frames), capacity_(capacity_frames) {}

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    void clear() noexcept { head_ = size_ = 0; }

    // Each returns the frames dropped to make room.
    std::size_t push(const float* left, const float* right, std::size_t frames) noexcept {
        return write(frames, [&](std::size_t i, int channel) { return channel == 0 ? left[i] : right[i]; });
    }
    std::size_t push_silence(std::size_t frames) noexcept {
        return write(frames, [](std::size_t, int) { return 0.0f; });
    }

    // Moves up to the output's frames out; returns how many.
    std::size_t pop(std::span<float> output) noexcept {
        const std::size_t frames = std::min(output.size() / 2, size_);
        const std::size_t first = std::min(frames, capacity_ - head_);
        std::copy_n(samples_.data() + 2 * head_, 2 * first, output.data());
        std::copy_n(samples_.data(), 2 * (frames - first), output.data() + 2 * first);
        head_ = (head_ + frames) % capacity_;
        size_ -= frames;
        return frames;
    }

private:
    template <typename Sample>
    std::size_t write(std::size_t frames, Sample sample) noexcept {
        std::size_t first = 0;
        if (frames > capacity_) first = frames - capacity_; // only the newest fit
        std::size_t dropped = first;
        if (size_ + (frames - first) > capacity_) {
            const std::size_t excess = size_ + (frames - first) - capacity_;
            head_ = (head_ + excess) % capacity_;
            size_ -= excess;
            dropped += excess;
        }
        std::size_t at = (head_ + size_) % capacity_;
        for (std::size_t i = first; i < frames; ++i) {
            samples_[2 * at] = sample(i, 0);
            samples_[2 * at + 1] = sample(i, 1);
            if (++at == capacity_) at = 0;
        }
        size_ += frames - first;
        return dropped;
    }

    std::vector<float> samples_;
    std::size_t capacity_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace

struct RubberBandTimeStretcher::Engine {
    Engine(std::uint32_t sample_rate, Preset preset_, std::size_t max_block_frames)
        // Built at the largest ratio so that no later ratio grows its buffers.
        : stretcher(sample_rate == 0 ? 48000 : sample_rate, 2, options_for(preset_), kMaxRatio),
          preset(preset_),
          pad(stretcher.getPreferredStartPad()),
          shape(cushion_shape(preset_)),
          // The most output a pre-roll's cushion leaves waiting: at the slowest rate.
          fifo(static_cast<std::size_t>(
                   std::ceil((double(cushion_at(ClipStretchRuntime::kMinRate)) + 2 * kChunkFrames) * kMaxRatio)) +
               max_block_frames + kChunkFrames),
          input_left(kChunkFrames),
          input_right(kChunkFrames),
          output_left(kChunkFrames),
          output_right(kChunkFrames) {
        stretcher.setMaxProcessSize(kChunkFrames);
        stretcher.setTimeRatio(1.0);
        ratio = 1.0;
    }

    [[nodiscard]] std::size_t cushion_at(double rate) const noexcept {
        const double clamped = std::clamp(rate, ClipStretchRuntime::kMinRate, ClipStretchRuntime::kMaxRate);
        return static_cast<std::size_t>(
            std::ceil(double(std::max<std::size_t>(pad, 1)) * (shape.pads + shape.pads_per_rate * clamped)));
    }

    void clear() noexcept {
        stretcher.reset();
        fifo.clear();
        to_drop = 0;
    }

    // Rubber Band's output drifts from its ratio a little at every change of
    // it, so the ratio is set only when the rate really changes.
    void follow_rate(double rate) noexcept {
        const double next =
            std::clamp(1.0 / std::clamp(rate, ClipStretchRuntime::kMinRate, ClipStretchRuntime::kMaxRate), kMinRatio,
                       kMaxRatio);
        if (next == ratio) return;
        stretcher.setTimeRatio(next);
        ratio = next;
    }

    void feed(std::span<const float> input) noexcept {
        const std::size_t frames = input.size() / 2;
        for (std::size_t done = 0; done < frames;) {
            const std::size_t count = std::min(kChunkFrames, frames - done);
            const float* in = input.data() + 2 * done;
            for (std::size_t i = 0; i < count; ++i) {
                input_left[i] = in[2 * i];
                input_right[i] = in[2 * i + 1];
            }
            const float* channels[2] = {input_left.data(), input_right.data()};
            stretcher.process(channels, count, false);
            drain();
            done += count;
        }
    }

    void drain() noexcept {
        float* channels[2] = {output_left.data(), output_right.data()};
        for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
            const std::size_t count = stretcher.retrieve(channels, std::min<std::size_t>(available, kChunkFrames));
            if (count == 0) break;
            const std::size_t skipped = std::min(to_drop, count);
            to_drop -= skipped;
            overflow += fifo.push(output_left.data() + skipped, output_right.data() + skipped, count - skipped);
        }
    }

    RubberBandStretcher stretcher;
    const Preset preset;
    const std::size_t pad;
    const CushionShape shape;
    StereoFifo fifo;
    std::vector<float> input_left, input_right, output_left, output_right;
    double ratio = 1.0;
    std::size_t to_drop = 0; // output frames still to discard after a pre-roll
    std::uint64_t underruns = 0;
    std::uint64_t overflow = 0;
};

RubberBandTimeStretcher::RubberBandTimeStretcher(std::uint32_t sample_rate, Preset preset,
                                                 std::size_t max_block_frames)
    : engine_(std::make_unique<Engine>(sample_rate, preset, max_block_frames)) {}

RubberBandTimeStretcher::~RubberBandTimeStretcher() = default;

void RubberBandTimeStretcher::reset() noexcept { engine_->clear(); }

StretchLatency RubberBandTimeStretcher::latency() const noexcept {
    const std::size_t cushion = engine_->cushion_at(1.0 / engine_->ratio);
    return {engine_->pad + cushion, cushion};
}

void RubberBandTimeStretcher::set_rate(double rate) noexcept { engine_->follow_rate(rate); }

void RubberBandTimeStretcher::process(std::span<const float> input, std::span<float> output) noexcept {
    Engine& e = *engine_;
    const std::size_t out_frames = output.size() / 2;
    e.feed(input);
    const std::size_t emitted = e.fifo.pop(output.first(2 * out_frames));
    std::fill(output.begin() + static_cast<std::ptrdiff_t>(2 * emitted),
              output.begin() + static_cast<std::ptrdiff_t>(2 * out_frames), 0.0f);
    e.underruns += out_frames - emitted;
}

void RubberBandTimeStretcher::seek_preroll(std::span<const float> input, double playback_rate) noexcept {
    Engine& e = *engine_;
    e.clear();
    e.follow_rate(playback_rate);
    const double ratio = e.ratio;
    // Rubber Band lines output up with its input after its start delay, taking
    // the first `pad` frames as the start pad. The first frame to emit is the
    // one `cushion` frames before the end of the pre-roll.
    const auto frames = static_cast<double>(input.size() / 2);
    const double cushion = double(e.cushion_at(1.0 / ratio));
    const double lead = (frames - cushion - double(e.stretcher.getPreferredStartPad())) * ratio;
    const double drop = double(e.stretcher.getStartDelay()) + std::round(lead);
    if (drop >= 0.0) {
        e.to_drop = static_cast<std::size_t>(drop);
    } else {
        // A short pre-roll: silence stands in for the audio it lacks.
        e.fifo.push_silence(static_cast<std::size_t>(-drop));
    }
    e.feed(input);
}

RubberBandTimeStretcher::Preset RubberBandTimeStretcher::preset() const noexcept { return engine_->preset; }
std::uint64_t RubberBandTimeStretcher::underrun_frames() const noexcept { return engine_->underruns; }
std::uint64_t RubberBandTimeStretcher::overflow_frames() const noexcept { return engine_->overflow; }

} // namespace korvanel::audio_files
