/*
 * Captures a fixed number of frames from named JACK ports, with the time and length of each cycle
 * and a count of xruns. arm() sizes the buffers and releases them to the process callback, which
 * fills them until the wanted count is reached; wait() polls for that and hands out the result.
 * record() is the two in sequence, while calling them apart lets a caller start something in
 * between. The callback touches the recording only between the armed_ and done_ stores.
 */
#include "daw/audio_jack/testing/jack_recorder.hpp"

#include <algorithm>
#include <thread>

#include "open_test_client.hpp"

namespace daw::audio_jack::testing {

std::expected<std::unique_ptr<JackRecorder>, std::string> JackRecorder::open(const std::string& client_name,
                                                                             const std::vector<std::string>& sources,
                                                                             const std::string& server) {
    auto client = open_test_client(client_name, server);
    if (!client) return std::unexpected(client.error());
    std::unique_ptr<JackRecorder> recorder(new JackRecorder(*client));
    auto ports = register_audio_ports(*client, "in_", sources.size(), JackPortIsInput);
    if (!ports) return std::unexpected(ports.error());
    // The callback reads ports_, so they are in place before activation.
    recorder->ports_ = std::move(*ports);
    jack_set_process_callback(*client, &JackRecorder::process, recorder.get());
    jack_set_xrun_callback(*client, &JackRecorder::xrun, recorder.get());
    if (jack_activate(*client) != 0) return std::unexpected("cannot activate the recorder");
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (jack_connect(*client, sources[i].c_str(), jack_port_name(recorder->ports_[i])) != 0) {
            return std::unexpected("cannot connect " + sources[i] + " to the recorder");
        }
    }
    return recorder;
}

JackRecorder::~JackRecorder() {
    jack_deactivate(client_);
    jack_client_close(client_);
}

std::optional<JackRecording> JackRecorder::record(std::size_t frames, std::chrono::milliseconds timeout) {
    arm(frames);
    return wait(timeout);
}

void JackRecorder::arm(std::size_t frames) {
    recording_.channels.assign(ports_.size(), std::vector<float>(frames, 0.0f));
    // Sized up front so that the process thread never allocates. One entry per frame covers cycles
    // as short as one frame, and the extra one covers a request for 0 frames, which still logs one
    // cycle.
    recording_.periods.assign(frames + 1, JackPeriod{});
    wanted_ = frames;
    recorded_ = 0;
    periods_ = 0;
    xruns_.store(0);
    done_.store(false);
    armed_.store(true, std::memory_order_release);
}

std::optional<JackRecording> JackRecorder::wait(std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!done_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    armed_.store(false);
    if (!done_.load(std::memory_order_acquire)) return std::nullopt;
    // Drops the unused entries, leaving one per recorded cycle.
    recording_.periods.resize(periods_);
    recording_.xruns = xruns_.load();
    return recording_;
}

int JackRecorder::process(jack_nframes_t frames, void* self) noexcept {
    auto& r = *static_cast<JackRecorder*>(self);
    if (!r.armed_.load(std::memory_order_acquire) || r.done_.load(std::memory_order_relaxed) || !all_connected(r.ports_)) {
        return 0;
    }
    // The last cycle may be taken in part: for 1000 frames at 256 per cycle, the fourth copies
    // 232, though its period entry still says 256.
    const std::size_t n = std::min<std::size_t>(frames, r.wanted_ - r.recorded_);
    for (std::size_t c = 0; c < r.ports_.size(); ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(r.ports_[c], frames));
        std::copy_n(in, n, r.recording_.channels[c].begin() + std::ptrdiff_t(r.recorded_));
    }
    r.recording_.periods[r.periods_++] = {jack_last_frame_time(r.client_), frames};
    r.recorded_ += n;
    if (r.recorded_ == r.wanted_) r.done_.store(true, std::memory_order_release);
    return 0;
}

int JackRecorder::xrun(void* self) noexcept {
    auto& r = *static_cast<JackRecorder*>(self);
    // Counts from arm() until wait() disarms, so xruns before the first recorded cycle are
    // included.
    if (r.armed_.load(std::memory_order_relaxed)) r.xruns_.fetch_add(1);
    return 0;
}

} // namespace daw::audio_jack::testing
