#pragma once
// Internal: a running RtAudio stream, the StreamHandle of the RtAudio back
// end. One RtAudio instance per stream; registered with the process-wide
// stream list for the error callback. Once the list marks it no longer alive
// while it runs, its next callback asks RtAudio to abort it, so a device that
// is gone is not retried without end. Opened and dropped on one control
// thread; the callbacks run on RtAudio's thread.

#include <RtAudio.h>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "daw/audio_device/audio_backend.hpp"

namespace daw::audio_rtaudio {

class RtAudioStream final : public audio_device::StreamHandle {
public:
    struct Open {
        RtAudio::Api api;
        unsigned device = 0;
        std::uint16_t channels = 0;
        std::uint32_t sample_rate = 0;
        std::uint32_t requested_frames = 0;
    };
    [[nodiscard]] static std::expected<std::unique_ptr<RtAudioStream>, audio_api::AudioError> open_output(
        const Open& open, audio_device::RenderCallback render);
    // Errors read "build_input_stream: {}" and "play input: {}".
    [[nodiscard]] static std::expected<std::unique_ptr<RtAudioStream>, audio_api::AudioError> open_input(
        const Open& open, audio_device::InputCallback input);
    ~RtAudioStream() override;

    std::expected<void, audio_api::AudioError> pause() override;
    std::expected<void, audio_api::AudioError> play() override;
    [[nodiscard]] bool is_active() const noexcept override { return alive_->load(); }
    [[nodiscard]] audio_device::LivenessFlag liveness_token() const override { return alive_; }
    [[nodiscard]] std::uint32_t buffer_frames() const noexcept override { return buffer_frames_; }

private:
    RtAudioStream() = default;
    // Opens and starts; the error's text and whether it came from starting.
    [[nodiscard]] std::expected<void, std::pair<bool, std::string>> start(const Open& open, bool output);

    static int render(void* out, void* in, unsigned frames, double, RtAudioStreamStatus, void* self) noexcept;
    static int capture(void* out, void* in, unsigned frames, double, RtAudioStreamStatus, void* self) noexcept;
    // Callback thread: notes the thread; whether the stream failed (RtAudio's
    // "abort" answer then ends it).
    [[nodiscard]] bool callback_finds_failed() noexcept;

    std::unique_ptr<RtAudio> rt_;
    std::uint16_t channels_ = 0;
    std::uint32_t buffer_frames_ = 0;
    std::optional<audio_device::RenderCallback> render_;
    std::optional<audio_device::InputCallback> input_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> paused_{false};
    std::atomic<bool> closing_{false}; // set before the drop clears `alive_`
    std::atomic<std::thread::id> callback_thread_{};
    std::optional<std::uint64_t> registration_;
};

} // namespace daw::audio_rtaudio
