#include "daw/audio_device/fake_audio_backend.hpp"

#include <algorithm>
#include <atomic>

namespace daw::audio_device {

struct FakeAudioBackend::Stream {
    AudioDeviceId device;
    std::uint16_t channels = 0;
    std::atomic<bool> active{true};
    std::mutex callback_mutex; // held while the callback runs and while the handle closes it
    std::optional<InputCallback> callback;
};

class FakeAudioBackend::Handle final : public StreamHandle {
public:
    explicit Handle(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
    ~Handle() override {
        std::lock_guard lock(stream_->callback_mutex);
        stream_->callback.reset();
    }
    [[nodiscard]] bool is_active() const noexcept override { return stream_->active.load(); }

private:
    std::shared_ptr<Stream> stream_;
};

FakeAudioBackend::FakeAudioBackend() = default;
FakeAudioBackend::~FakeAudioBackend() = default;

void FakeAudioBackend::add_device(FakeDevice device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void FakeAudioBackend::set_listing_failure(std::optional<audio_api::AudioError> error) {
    std::lock_guard lock(mutex_);
    listing_failure_ = std::move(error);
}

void FakeAudioBackend::fail_next_input_stream(audio_api::AudioError error) {
    std::lock_guard lock(mutex_);
    next_stream_failure_ = std::move(error);
}

std::expected<std::vector<AudioDeviceInfo>, audio_api::AudioError> FakeAudioBackend::list_devices(
    AudioDeviceDirection direction) {
    std::lock_guard lock(mutex_);
    if (listing_failure_) return std::unexpected(*listing_failure_);
    std::vector<AudioDeviceInfo> out;
    for (const FakeDevice& d : devices_) {
        if (d.info.direction == direction) out.push_back(d.info);
    }
    return out;
}

std::expected<OpenedInputStream, audio_api::AudioError> FakeAudioBackend::start_input_stream(
    const std::optional<AudioDeviceId>& device, const DeviceConfig& config, InputCallback callback) {
    std::lock_guard lock(mutex_);
    requests_.push_back({device, config});
    if (next_stream_failure_) {
        auto error = std::move(*next_stream_failure_);
        next_stream_failure_.reset();
        return std::unexpected(std::move(error));
    }
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const FakeDevice& d) {
        return d.info.direction == AudioDeviceDirection::Input && (device ? d.info.id == *device : d.info.is_default);
    });
    if (found == devices_.end()) {
        return std::unexpected(audio_api::AudioError::device_not_found(device ? device->value : "default input"));
    }
    const bool rate_supported = found->supported_rates.empty() ||
                                std::ranges::find(found->supported_rates, config.sample_rate) !=
                                    found->supported_rates.end();
    auto stream = std::make_shared<Stream>();
    stream->device = found->info.id;
    stream->channels = std::max<std::uint16_t>(1, std::min(config.channels, found->info.max_channels));
    stream->callback.emplace(std::move(callback));
    streams_.push_back(stream);
    OpenedInputStream opened;
    opened.device_id = found->info.id;
    opened.sample_rate = rate_supported ? config.sample_rate : found->supported_rates.front();
    opened.buffer_frames = found->buffer_frames != 0 ? found->buffer_frames : config.buffer_frames;
    opened.channels = stream->channels;
    opened.stream = std::make_unique<Handle>(std::move(stream));
    return opened;
}

std::size_t FakeAudioBackend::deliver_input(const AudioDeviceId& device, std::span<const float> interleaved) {
    std::vector<std::shared_ptr<Stream>> targets;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(streams_, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
        for (const auto& weak : streams_) {
            if (auto s = weak.lock(); s && s->device == device) targets.push_back(std::move(s));
        }
    }
    std::size_t called = 0;
    for (const auto& s : targets) {
        std::lock_guard lock(s->callback_mutex);
        if (!s->callback) continue;
        (*s->callback)(interleaved, s->channels);
        ++called;
    }
    return called;
}

void FakeAudioBackend::set_input_streams_active(const AudioDeviceId& device, bool active) {
    std::lock_guard lock(mutex_);
    for (const auto& weak : streams_) {
        if (auto s = weak.lock(); s && s->device == device) s->active.store(active);
    }
}

std::size_t FakeAudioBackend::open_input_streams(const AudioDeviceId& device) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& weak : streams_) {
        auto s = weak.lock();
        if (!s || s->device != device) continue;
        std::lock_guard stream_lock(s->callback_mutex);
        if (s->callback) ++count;
    }
    return count;
}

std::vector<InputStreamRequest> FakeAudioBackend::input_stream_requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace daw::audio_device
