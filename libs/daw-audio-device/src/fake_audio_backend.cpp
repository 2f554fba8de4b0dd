/*
 * Simulates an audio back end in memory: devices are plain records, and stream callbacks run
 * through pump and deliver_input or, for output, from a pacing thread. Opening a stream resolves
 * the device, consumes any scripted failure, builds a Stream and returns a Handle that owns it,
 * while the back end keeps weak references. Destroying the Handle drops the callbacks. mutex_
 * guards devices, streams and scripted failures; each stream's callback_mutex guards its
 * callbacks, and where both are held mutex_ is taken first. Device changes are announced after
 * mutex_ is released.
 */
#include "daw/audio_device/fake_audio_backend.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "daw/audio_device/device_resolution.hpp"
#include "daw/core/thread_name.hpp"

namespace daw::audio_device {

using audio_api::AudioError;

namespace {
constexpr std::uint32_t kDefaultOutputBuffer = 512;
constexpr std::uint32_t kDefaultConfigBuffer = 512;
} // namespace

struct FakeAudioBackend::Stream {
    AudioDeviceDirection direction = AudioDeviceDirection::Output;
    AudioDeviceId device;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;
    // Held by its own shared_ptr so that a liveness token can outlive the Stream and still read
    // false after the Handle is destroyed.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> paused{false};
    std::mutex callback_mutex; // held while a callback runs and while the handle closes it
    std::optional<InputCallback> input;
    std::optional<RenderCallback> render;
    std::vector<float> scratch; // output: kMaxPumpFrames x channels

    // With callback_mutex held: renders one block unless the stream is closed,
    // paused or failed.
    bool render_block(std::uint32_t frames) noexcept {
        // scratch holds exactly kMaxPumpFrames frames, so a larger block is refused instead of
        // running past its end. A refused block leaves scratch as the previous render left it.
        if (!render || paused.load() || !alive->load() || frames > kMaxPumpFrames) return false;
        (*render)(std::span<float>(scratch.data(), std::size_t(frames) * channels), frames, CallbackTiming{});
        return true;
    }
};

// Owned jointly by the back end and each registered source, so a source can still unregister
// itself after the back end is gone.
struct FakeAudioBackend::NotifyList {
    std::mutex mutex; // held while a notify runs, so an unregistered one is never called after
    std::uint64_t next_id = 0;
    std::vector<std::pair<std::uint64_t, DeviceChangeNotify>> sinks;
};

class FakeAudioBackend::NativeSource final : public DeviceChangeSource {
public:
    NativeSource(std::shared_ptr<NotifyList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
    ~NativeSource() override {
        // Waits for a notification round in progress to finish. The mutex is not recursive, so a
        // notify callback must not destroy a native source or register one from inside the round.
        std::lock_guard lock(list_->mutex);
        std::erase_if(list_->sinks, [&](const auto& sink) { return sink.first == id_; });
    }

private:
    std::shared_ptr<NotifyList> list_;
    std::uint64_t id_;
};

class FakeAudioBackend::Handle final : public StreamHandle {
public:
    Handle(std::shared_ptr<Stream> stream, FakeOutputDriver driver) : stream_(std::move(stream)) {
        // The thread starts in the constructor body, when the mutex, condition variable and
        // closing flag that pace() uses have been initialised.
        if (driver == FakeOutputDriver::Thread) pacer_ = std::thread([this] { pace(); });
    }
    ~Handle() override {
        // Clearing alive first makes render_block refuse further blocks. The pacer is joined
        // before callback_mutex is taken below, because its current block needs that mutex to
        // finish; joining while holding it could deadlock.
        stream_->alive->store(false);
        if (pacer_.joinable()) {
            {
                std::lock_guard lock(pacer_mutex_);
                closing_ = true;
            }
            pacer_cv_.notify_all();
            pacer_.join();
        }
        // Waits for a callback that is still running. Another thread may hold the Stream a little
        // longer, but after the reset it finds no callback and skips the stream.
        std::lock_guard lock(stream_->callback_mutex);
        stream_->render.reset();
        stream_->input.reset();
    }
    std::expected<void, AudioError> pause() override {
        // The pacer keeps ticking while paused; render_block just declines each block, so play()
        // resumes on the same time grid.
        stream_->paused.store(true);
        return {};
    }
    std::expected<void, AudioError> play() override {
        stream_->paused.store(false);
        return {};
    }
    [[nodiscard]] bool is_active() const noexcept override { return stream_->alive->load(); }
    [[nodiscard]] LivenessFlag liveness_token() const override { return stream_->alive; }
    [[nodiscard]] std::uint32_t buffer_frames() const noexcept override { return stream_->buffer_frames; }

private:
    // One block every buffer_frames / sample_rate seconds, like a device clock.
    void pace() {
        core::set_current_thread_role("fake-audio-output");
        // For example, 512 frames at 48000 Hz give a period of about 10.67 ms.
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(double(stream_->buffer_frames) / double(stream_->sample_rate)));
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock lock(pacer_mutex_);
        // The wait yields false when the deadline passes, which renders a block, and true once
        // closing_ is set, which ends the thread without waiting out the period.
        while (!pacer_cv_.wait_until(lock, next, [&] { return closing_; })) {
            // Released during rendering so that the destructor can set closing_ without waiting
            // for the callback.
            lock.unlock();
            {
                std::lock_guard callback_lock(stream_->callback_mutex);
                stream_->render_block(stream_->buffer_frames);
            }
            // Steps from the previous deadline and not from the current time, so rendering time
            // does not add up as drift; after a late block the next waits are shorter until the
            // schedule is caught up.
            next += period;
            lock.lock();
        }
    }

    std::shared_ptr<Stream> stream_;
    std::mutex pacer_mutex_;
    std::condition_variable pacer_cv_;
    bool closing_ = false;
    std::thread pacer_;
};

FakeDevice fake_output_device(std::string name, std::uint16_t default_channels,
                              std::vector<SupportedConfigRange> f32_ranges, bool is_default) {
    FakeDevice d;
    // The ranges are read here for the channel maximum and must be moved into the device only
    // afterwards.
    d.info = describe_listed_device(AudioDeviceDirection::Output, std::move(name), default_channels, f32_ranges,
                                    is_default);
    d.f32_ranges = std::move(f32_ranges);
    return d;
}

FakeAudioBackend::FakeAudioBackend() : notify_list_(std::make_shared<NotifyList>()) {}
FakeAudioBackend::~FakeAudioBackend() = default;

void FakeAudioBackend::add_device(FakeDevice device) {
    const bool is_default = device.info.is_default;
    {
        std::lock_guard lock(mutex_);
        devices_.push_back(std::move(device));
    }
    // Adding a default device counts as two changes, the list and the default, so listeners are
    // called twice; any other device gives one call.
    notify_device_change(is_default ? 2 : 1);
}

void FakeAudioBackend::remove_device(const AudioDeviceId& id) {
    bool was_default = false;
    {
        std::lock_guard lock(mutex_);
        // Removes each device with this id and remembers whether one of them was a default, which
        // decides between one and two notifications below.
        std::erase_if(devices_, [&](const FakeDevice& d) {
            if (d.info.id != id) return false;
            was_default = was_default || d.info.is_default;
            return true;
        });
        // Streams on the removed device go dead under the same lock that removes it. Their Handles
        // and callbacks stay in place until the owners drop them.
        for (const auto& s : streams_on_locked(id)) s->alive->store(false);
    }
    notify_device_change(was_default ? 2 : 1);
}

void FakeAudioBackend::set_default_device(AudioDeviceDirection direction, const std::optional<AudioDeviceId>& id) {
    {
        std::lock_guard lock(mutex_);
        for (FakeDevice& d : devices_) {
            // Assigning to each device of this direction clears the old default as it sets the new
            // one. With no id, or an id that matches none of them, the direction ends up without a
            // default.
            if (d.info.direction == direction) d.info.is_default = id && d.info.id == *id;
        }
    }
    notify_device_change(1);
}

void FakeAudioBackend::set_listing_failure(std::optional<AudioError> error) {
    std::lock_guard lock(mutex_);
    listing_failure_ = std::move(error);
}

void FakeAudioBackend::fail_next_input_stream(AudioError error) {
    std::lock_guard lock(mutex_);
    next_input_failure_ = std::move(error);
}

void FakeAudioBackend::fail_next(FakeStep step, std::string system_text) {
    std::lock_guard lock(mutex_);
    step_failures_.emplace_back(step, std::move(system_text));
}

void FakeAudioBackend::set_output_driver(FakeOutputDriver driver) {
    std::lock_guard lock(mutex_);
    output_driver_ = driver;
}

void FakeAudioBackend::enable_native_device_events(bool enabled) {
    std::lock_guard lock(mutex_);
    native_events_ = enabled;
}

// Takes the oldest queued failure for this step and leaves the others, so two failures queued for
// one step hit two successive attempts. The caller must hold mutex_.
std::optional<std::string> FakeAudioBackend::take_failure_locked(FakeStep step) {
    const auto found = std::ranges::find(step_failures_, step, &std::pair<FakeStep, std::string>::first);
    if (found == step_failures_.end()) return std::nullopt;
    std::string text = std::move(found->second);
    step_failures_.erase(found);
    return text;
}

std::expected<std::size_t, AudioError> FakeAudioBackend::resolve_locked(AudioDeviceDirection direction,
                                                                        const std::optional<AudioDeviceId>& device) const {
    // A listing failure blocks only lookups by id; a request for the default device still
    // resolves.
    if (device && listing_failure_) {
        return std::unexpected(AudioError::device_not_found("enumerate failed: " + std::string(listing_failure_->detail())));
    }
    std::vector<ListedHostDevice> listed;
    // Maps positions in the filtered list back to devices_. With devices output, input, output and
    // direction Output, index_of is {0, 2}, so a match at listed position 1 returns 2.
    std::vector<std::size_t> index_of;
    std::optional<std::size_t> default_index;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const FakeDevice& d = devices_[i];
        if (d.info.direction != direction) continue;
        if (d.info.is_default && !default_index) default_index = listed.size();
        // An unreadable device stays in the list without an id, so it cannot be matched by id, and
        // as the default it produces the name-unavailable error.
        listed.push_back({d.name_readable ? std::optional<AudioDeviceId>(d.info.id) : std::nullopt});
        index_of.push_back(i);
    }
    auto found = resolve_listed_device(direction, device, listed, default_index);
    if (!found) return std::unexpected(std::move(found.error()));
    return index_of[*found];
}

std::vector<std::shared_ptr<FakeAudioBackend::Stream>> FakeAudioBackend::streams_on_locked(
    const AudioDeviceId& device) const {
    std::vector<std::shared_ptr<Stream>> found;
    for (const auto& weak : streams_) {
        // Locking the weak reference skips streams whose Handle is gone and keeps the others alive
        // while the caller works on them.
        if (auto s = weak.lock(); s && s->device == device) found.push_back(std::move(s));
    }
    return found;
}

// Must be called without mutex_, so that a listener may list devices or open streams from its
// callback. The list mutex is held for the whole round.
void FakeAudioBackend::notify_device_change(int notifications) {
    std::lock_guard lock(notify_list_->mutex);
    for (int i = 0; i < notifications; ++i) {
        for (const auto& sink : notify_list_->sinks) sink.second();
    }
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> FakeAudioBackend::list_devices(AudioDeviceDirection direction) {
    std::lock_guard lock(mutex_);
    if (listing_failure_) return std::unexpected(*listing_failure_);
    std::vector<AudioDeviceInfo> out;
    for (const FakeDevice& d : devices_) {
        // Unreadable devices are left out of the listing, although resolve_locked still sees them.
        if (d.info.direction == direction && d.name_readable) out.push_back(d.info);
    }
    return out;
}

std::expected<DeviceConfig, AudioError> FakeAudioBackend::query_default_config(const std::optional<AudioDeviceId>& device) {
    std::lock_guard lock(mutex_);
    auto index = resolve_locked(AudioDeviceDirection::Output, device);
    if (!index) return std::unexpected(std::move(index.error()));
    // Consumed only after the device resolves, so a failed lookup leaves the scripted failure
    // queued for a later query.
    if (auto failure = take_failure_locked(FakeStep::DefaultConfig)) {
        return std::unexpected(AudioError::unsupported_config(std::move(*failure)));
    }
    const FakeDevice& d = devices_[*index];
    return DeviceConfig{d.default_sample_rate, kDefaultConfigBuffer, d.info.default_channels};
}

std::expected<OpenedStream, AudioError> FakeAudioBackend::start_stream(const std::optional<AudioDeviceId>& device,
                                                                       const DeviceConfig& requested,
                                                                       RenderCallback render) {
    std::lock_guard lock(mutex_);
    // Recorded before anything can fail, so refused requests show up too. The thread role tells
    // which thread made the call.
    output_requests_.push_back({device, requested, core::current_thread_role()});
    auto index = resolve_locked(AudioDeviceDirection::Output, device);
    if (!index) return std::unexpected(std::move(index.error()));
    const FakeDevice& d = devices_[*index];
    if (auto failure = take_failure_locked(FakeStep::ConfigRanges)) {
        return std::unexpected(AudioError::unsupported_config("query supported: " + *failure));
    }
    auto choice = choose_output_stream_config(d.f32_ranges, requested, short_name());
    if (!choice) return std::unexpected(std::move(choice.error()));
    print_diagnostics(*choice);
    // Build is checked before start, and a build failure returns at once, leaving a queued start
    // failure for the next attempt.
    for (FakeStep step : {FakeStep::StreamBuild, FakeStep::StreamStart}) {
        if (auto failure = take_failure_locked(step)) {
            return std::unexpected(AudioError::stream_build_failed(std::move(*failure)));
        }
    }

    auto stream = std::make_shared<Stream>();
    stream->direction = AudioDeviceDirection::Output;
    stream->device = d.info.id;
    stream->channels = choice->channels;
    stream->sample_rate = choice->sample_rate;
    // The size comes from the requested buffer if the chosen range accepts it, else from the
    // device's own size, else from the 512-frame default.
    stream->buffer_frames = choice->fixed_buffer_frames.value_or(d.buffer_frames != 0 ? d.buffer_frames
                                                                                      : kDefaultOutputBuffer);
    // Sized once for the largest permitted block, so rendering does not allocate or resize.
    stream->scratch.assign(std::size_t(kMaxPumpFrames) * stream->channels, 0.0f);
    stream->render.emplace(std::move(render));
    streams_.push_back(stream);
    return opened_stream(d.info.id, std::make_unique<Handle>(std::move(stream), output_driver_), *choice);
}

std::expected<OpenedInputStream, AudioError> FakeAudioBackend::start_input_stream(
    const std::optional<AudioDeviceId>& device, const DeviceConfig& config, InputCallback callback) {
    std::lock_guard lock(mutex_);
    input_requests_.push_back({device, config});
    // The one-shot failure is checked before the device lookup, so it is returned and used up even
    // when the device does not exist.
    if (next_input_failure_) {
        auto error = std::move(*next_input_failure_);
        next_input_failure_.reset();
        return std::unexpected(std::move(error));
    }
    auto index = resolve_locked(AudioDeviceDirection::Input, device);
    if (!index) return std::unexpected(std::move(index.error()));
    const FakeDevice& d = devices_[*index];
    // An empty rate list means that any rate is accepted, which also guarantees that front() below
    // is reached only with a non-empty list.
    const bool rate_supported =
        d.supported_rates.empty() || std::ranges::find(d.supported_rates, config.sample_rate) != d.supported_rates.end();

    auto stream = std::make_shared<Stream>();
    stream->direction = AudioDeviceDirection::Input;
    stream->device = d.info.id;
    // Caps the request at the device's maximum but keeps at least one channel: asking for 2 on a
    // mono device gives 1, and asking for 0 also gives 1.
    stream->channels = std::max<std::uint16_t>(1, std::min(config.channels, d.info.max_channels));
    stream->sample_rate = rate_supported ? config.sample_rate : d.supported_rates.front();
    stream->buffer_frames = d.buffer_frames != 0 ? d.buffer_frames : config.buffer_frames;
    stream->input.emplace(std::move(callback));
    streams_.push_back(stream);

    OpenedInputStream opened;
    // The result is filled before the stream pointer is moved into the Handle, since it is empty
    // afterwards. Input gets the Test driver, so no pacer thread starts and data arrives through
    // deliver_input.
    opened.device_id = d.info.id;
    opened.sample_rate = stream->sample_rate;
    opened.buffer_frames = stream->buffer_frames;
    opened.channels = stream->channels;
    opened.stream = std::make_unique<Handle>(std::move(stream), FakeOutputDriver::Test);
    return opened;
}

std::expected<std::unique_ptr<DeviceChangeSource>, std::string> FakeAudioBackend::start_device_change_source(
    DeviceChangeNotify notify) {
    {
        std::lock_guard lock(mutex_);
        // Without native events the base class supplies the source. The inner scope releases
        // mutex_ before the list mutex is taken, so the two are not nested here.
        if (!native_events_) return AudioBackend::start_device_change_source(std::move(notify));
    }
    std::lock_guard lock(notify_list_->mutex);
    const std::uint64_t id = notify_list_->next_id++;
    notify_list_->sinks.emplace_back(id, std::move(notify));
    return std::make_unique<NativeSource>(notify_list_, id);
}

// Renders one block on each live, unpaused output stream of the device and returns how many ran.
// mutex_ is held while the callbacks run, so a render callback must not call back into this back
// end.
std::size_t FakeAudioBackend::pump(const AudioDeviceId& device, std::uint32_t frames, std::span<float> out) {
    std::lock_guard lock(mutex_);
    std::size_t rendered = 0;
    for (const auto& weak : streams_) {
        const auto s = weak.lock();
        if (!s || s->direction != AudioDeviceDirection::Output || s->device != device) continue;
        std::lock_guard callback_lock(s->callback_mutex);
        if (!s->render_block(frames)) continue;
        const std::size_t samples = std::size_t(frames) * s->channels;
        // Only the first rendered stream is copied; the blocks are not mixed. If out is too small
        // it stays untouched, yet the stream still counts: 256 stereo frames need 512 samples.
        if (rendered == 0 && out.size() >= samples) std::copy_n(s->scratch.begin(), samples, out.begin());
        ++rendered;
    }
    return rendered;
}

void FakeAudioBackend::fail_streams(const AudioDeviceId& device) {
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_on_locked(device)) s->alive->store(false);
}

std::size_t FakeAudioBackend::deliver_input(const AudioDeviceId& device, std::span<const float> interleaved) {
    std::vector<std::shared_ptr<Stream>> targets;
    {
        std::lock_guard lock(mutex_);
        // Prunes streams whose Handle is gone; the other loops over streams_ just skip them.
        std::erase_if(streams_, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
        targets = streams_on_locked(device);
    }
    std::size_t called = 0;
    // mutex_ is already released here, so an input callback may call into the back end. The shared
    // pointers in targets keep each Stream alive, and callback_mutex holds off the Handle's
    // destructor during the call.
    for (const auto& s : targets) {
        std::lock_guard lock(s->callback_mutex);
        if (!s->input || s->paused.load()) continue;
        (*s->input)(interleaved, s->channels, CallbackTiming{});
        ++called;
    }
    return called;
}

void FakeAudioBackend::set_input_streams_active(const AudioDeviceId& device, bool active) {
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_on_locked(device)) {
        // Changes just the liveness flag; the callback stays installed, so setting it back to true
        // makes the same stream active again.
        if (s->direction == AudioDeviceDirection::Input) s->alive->store(active);
    }
}

namespace {
// A stream counts as open until its Handle drops the callback, so paused and failed streams are
// included. Reading the callbacks needs callback_mutex, so the count waits for one that is
// running.
template <typename Streams>
std::size_t count_open(const Streams& streams, AudioDeviceDirection direction) {
    std::size_t count = 0;
    for (const auto& s : streams) {
        if (s->direction != direction) continue;
        std::lock_guard lock(s->callback_mutex);
        if (s->render || s->input) ++count;
    }
    return count;
}
} // namespace

std::size_t FakeAudioBackend::open_input_streams(const AudioDeviceId& device) const {
    std::lock_guard lock(mutex_);
    return count_open(streams_on_locked(device), AudioDeviceDirection::Input);
}

std::size_t FakeAudioBackend::open_output_streams(const AudioDeviceId& device) const {
    std::lock_guard lock(mutex_);
    return count_open(streams_on_locked(device), AudioDeviceDirection::Output);
}

std::vector<InputStreamRequest> FakeAudioBackend::input_stream_requests() const {
    std::lock_guard lock(mutex_);
    return input_requests_;
}

std::vector<OutputStreamRequest> FakeAudioBackend::output_stream_requests() const {
    std::lock_guard lock(mutex_);
    return output_requests_;
}

} // namespace daw::audio_device
