/*
 * Opens one RtAudio stream and passes its buffers to a stored render or input callback. The open
 * functions store the callback and run start(), which opens the device, adds the stream to the
 * registry and starts it; if that fails, the half-built object is dropped and its destructor
 * cleans up. The registry clears `alive_` when a stream fails, and the next callback answers with
 * an abort. `closing_` and `paused_` tell a wanted stop from a failure, so the order in which they
 * are set matters.
 */
#include "rtaudio_stream.hpp"

#include <algorithm>

#include "daw/audio_rtaudio/rtaudio_stream_registry.hpp"

namespace daw::audio_rtaudio {

using audio_api::AudioError;

namespace {

// RtAudio reports failures after the error callback is installed through the
// callback rather than by throwing; a stream that should run but does not
// failed with the last error reported.
std::string failure_text(const char* fallback) {
    std::string text = RtAudioStreamRegistry::process_wide().last_error();
    return text.empty() ? fallback : text;
}

} // namespace

std::expected<std::unique_ptr<RtAudioStream>, AudioError> RtAudioStream::open_output(const Open& open,
                                                                                    audio_device::RenderCallback render) {
    std::unique_ptr<RtAudioStream> stream(new RtAudioStream());
    // Stored before start(), because RtAudio's thread may call render() as soon as the stream
    // starts.
    stream->render_.emplace(std::move(render));
    if (auto started = stream->start(open, true); !started) {
        return std::unexpected(AudioError::stream_build_failed(std::move(started.error().second)));
    }
    return stream;
}

std::expected<std::unique_ptr<RtAudioStream>, AudioError> RtAudioStream::open_input(const Open& open,
                                                                                   audio_device::InputCallback input) {
    std::unique_ptr<RtAudioStream> stream(new RtAudioStream());
    stream->input_.emplace(std::move(input));
    if (auto started = stream->start(open, false); !started) {
        const char* step = started.error().first ? "play input: " : "build_input_stream: ";
        return std::unexpected(AudioError::stream_build_failed(step + started.error().second));
    }
    return stream;
}

std::expected<void, std::pair<bool, std::string>> RtAudioStream::start(const Open& open, bool output) {
    channels_ = open.channels;
    try {
        rt_ = std::make_unique<RtAudio>(open.api);
        RtAudio::StreamParameters parameters;
        parameters.deviceId = open.device;
        parameters.nChannels = open.channels;
        RtAudio::StreamOptions options;
        options.streamName = "korvanel";
        unsigned frames = open.requested_frames;
        // The unused direction gets null parameters. RtAudio writes the buffer size it settled on
        // back into `frames`, so a request for 256 may come back as 512; buffer_frames_ keeps that
        // answer.
        rt_->openStream(output ? &parameters : nullptr, output ? nullptr : &parameters, RTAUDIO_FLOAT32,
                        open.sample_rate, &frames, output ? &RtAudioStream::render : &RtAudioStream::capture, this,
                        &options, &RtAudioStreamRegistry::error_callback);
        buffer_frames_ = frames;
    } catch (const std::exception& e) {
        return std::unexpected(std::pair{false, std::string(e.what())});
    }
    // Added before startStream(), so an error reported while starting already finds this entry.
    // The lambdas hold `this`, so the entry must go before the object does.
    registration_ = RtAudioStreamRegistry::process_wide().add(
        {[this] { return !paused_.load() && !rt_->isStreamRunning(); }, alive_,
         [this] { return callback_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }});
    try {
        rt_->startStream();
    } catch (const std::exception& e) {
        return std::unexpected(std::pair{true, std::string(e.what())});
    }
    if (!rt_->isStreamRunning()) return std::unexpected(std::pair{true, failure_text("the stream did not start")});
    return {};
}

RtAudioStream::~RtAudioStream() {
    // callback_finds_failed() reads alive_ first and closing_ second, so a callback that sees
    // alive_ cleared by this drop also sees closing_ set and does not abort.
    closing_.store(true);
    alive_->store(false);
    // remove() takes the registry's lock, so once it returns no report can call the lambdas on
    // this object.
    if (registration_) RtAudioStreamRegistry::process_wide().remove(*registration_);
    if (!rt_) return;
    try {
        if (rt_->isStreamRunning()) rt_->stopStream();
        if (rt_->isStreamOpen()) rt_->closeStream();
    } catch (const std::exception&) {
        // Released anyway: nothing is left to report the failure to.
    }
}

std::expected<void, AudioError> RtAudioStream::pause() {
    // Set before stopping, or an error reported in between would find a stopped stream not marked
    // paused and clear alive_.
    paused_.store(true);
    try {
        if (rt_->isStreamRunning()) rt_->stopStream();
    } catch (const std::exception& e) {
        return std::unexpected(AudioError::stream_build_failed(e.what()));
    }
    return {};
}

std::expected<void, AudioError> RtAudioStream::play() {
    try {
        if (!rt_->isStreamRunning()) rt_->startStream();
    } catch (const std::exception& e) {
        return std::unexpected(AudioError::stream_build_failed(e.what()));
    }
    if (!rt_->isStreamRunning()) return std::unexpected(AudioError::stream_build_failed(failure_text("the stream did not start")));
    // Cleared only once the stream runs, so an error reported during the restart does not count it
    // as failed.
    paused_.store(false);
    return {};
}

bool RtAudioStream::callback_finds_failed() noexcept {
    // Lets the registry match a warning raised on this thread to this stream. Relaxed order is
    // enough, since a match means the thread reads its own store.
    callback_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return !alive_->load() && !closing_.load();
}

int RtAudioStream::render(void* out, void*, unsigned frames, double, RtAudioStreamStatus, void* self) noexcept {
    auto& s = *static_cast<RtAudioStream*>(self);
    if (s.callback_finds_failed()) {
        // 256 frames of 2 channels are 512 interleaved samples. They are zeroed so the last buffer
        // holds silence, not leftover data.
        std::fill_n(static_cast<float*>(out), std::size_t(frames) * s.channels_, 0.0f);
        return 2;
    }
    (*s.render_)(std::span<float>(static_cast<float*>(out), std::size_t(frames) * s.channels_), frames,
                 audio_device::CallbackTiming{});
    return 0;
}

int RtAudioStream::capture(void*, void* in, unsigned frames, double, RtAudioStreamStatus, void* self) noexcept {
    auto& s = *static_cast<RtAudioStream*>(self);
    if (s.callback_finds_failed()) return 2;
    (*s.input_)(std::span<const float>(static_cast<const float*>(in), std::size_t(frames) * s.channels_), s.channels_,
                audio_device::CallbackTiming{});
    return 0;
}

} // namespace daw::audio_rtaudio
