/*
 * Turns device changes into rate-limited callbacks on one background thread. With a native source,
 * its notifications go through a channel to the bridge loop; otherwise the polling loop compares
 * successive device lists. Both loops hand changes to the same emitter and must keep flushing it,
 * or a held-back change would never be reported. The stop flag, the clock and the channel together
 * end either loop.
 */
#include "daw/audio_device/device_event_subscriber.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "daw/audio_device/dedupe_emitter.hpp"
#include "daw/audio_device/device_change_channel.hpp"
#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"

namespace daw::audio_device {

namespace {

constexpr std::chrono::milliseconds kWindow{200};
constexpr std::chrono::milliseconds kSlice{200};
// Ten slices of 200 ms make the 2 s between polls, while a held-back callback is still looked at
// after each slice.
constexpr int kSlicesPerPoll = 10;
// Notifications closer together than this are one burst (a card registering
// its ports), answered by one callback rather than a callback and a trailing one.
constexpr std::chrono::milliseconds kBurstGap{20};

using Snapshot = std::vector<AudioDeviceInfo>;

// Outputs then inputs, sorted by id bytes; none when either listing fails.
std::optional<Snapshot> device_snapshot(AudioBackend& backend) {
    auto outputs = backend.list_devices(AudioDeviceDirection::Output);
    if (!outputs) return std::nullopt;
    auto inputs = backend.list_devices(AudioDeviceDirection::Input);
    if (!inputs) return std::nullopt;
    Snapshot all = std::move(*outputs);
    all.insert(all.end(), std::make_move_iterator(inputs->begin()), std::make_move_iterator(inputs->end()));
    // Sorting makes a mere change in listing order compare as equal. Being stable, it keeps an
    // output before an input of the same id.
    std::ranges::stable_sort(all, {}, [](const AudioDeviceInfo& d) -> const std::string& { return d.id.value; });
    return all;
}

} // namespace

// Everything the thread touches lives here on the heap, so moving the subscriber leaves the
// thread's pointer to it valid.
struct DeviceEventSubscriber::State {
    State(std::shared_ptr<AudioBackend> backend, std::function<void()> callback, std::shared_ptr<DeviceEventClock> clock)
        : backend(std::move(backend)), clock(std::move(clock)), emitter(std::move(callback), kWindow, this->clock) {}

    void run_bridge() {
        core::set_current_thread_role("device-event-bridge");
        while (!stop.load()) {
            auto wait = std::chrono::nanoseconds(kSlice);
            // Shortens the wait to the end of the window. After a callback at 0 and a change held
            // back at 70 ms, the flush returns 130 ms, so the wait is 130 ms rather than 200.
            if (auto due = emitter.flush_trailing()) wait = std::min(wait, *due);
            if (!clock->wait_for_notification(channel, wait) || stop.load()) continue;
            // Caps the gathering of a burst: a source that never falls quiet for 20 ms still gets
            // its callback after about 200 ms. This is real time even when the clock is a manual
            // one.
            const auto burst_end = std::chrono::steady_clock::now() + kWindow;
            while (!stop.load() && std::chrono::steady_clock::now() < burst_end && channel.take_for(kBurstGap)) {
            }
            if (!stop.load()) emitter.emit();
        }
    }

    void run_polling() {
        core::set_current_thread_role("device-event-subscriber-polling");
        // The baseline is taken before the first sleep, so devices present at the start cause no
        // callback. If this listing fails, the first one that succeeds becomes the baseline, also
        // without a callback.
        std::optional<Snapshot> previous = device_snapshot(*backend);
        while (!stop.load()) {
            for (int i = 0; i < kSlicesPerPoll; ++i) {
                if (stop.load()) return;
                clock->sleep_for(kSlice);
                if (stop.load()) return;
                emitter.flush_trailing();
            }
            std::optional<Snapshot> current = device_snapshot(*backend);
            // Keeps the last good snapshot, so a change that happens across a failed listing is
            // still found by the next successful one.
            if (!current) continue;
            if (previous && *current != *previous) emitter.emit();
            previous = std::move(current);
        }
    }

    // A callback that throws ends the thread quietly, as a failed thread would.
    template <typename Loop>
    void run_guarded(Loop loop) {
        // An exception leaving a thread's function would terminate the whole process.
        try {
            (this->*loop)();
        } catch (...) {
        }
    }

    std::shared_ptr<AudioBackend> backend;
    // Must stay declared before the emitter, whose initialiser copies this member after the
    // constructor's parameter has been moved from.
    std::shared_ptr<DeviceEventClock> clock;
    DedupeEmitter emitter;
    std::atomic<bool> stop{false};
    DeviceChangeChannel channel;
    std::unique_ptr<DeviceChangeSource> native_source; // released only after the thread has ended
    bool native = false;
    std::thread thread;
};

DeviceEventSubscriber DeviceEventSubscriber::start(std::shared_ptr<AudioBackend> backend,
                                                   std::function<void()> callback,
                                                   std::shared_ptr<DeviceEventClock> clock) {
    if (!clock) clock = make_steady_device_event_clock();
    auto state = std::make_unique<State>(std::move(backend), std::move(callback), std::move(clock));
    State* s = state.get();

    std::string failure;
    // The source captures the raw State pointer, so it has to be released before the State is
    // destroyed.
    auto source = s->backend->start_device_change_source([s] { s->channel.post(); });
    if (source) {
        s->native_source = std::move(*source);
        try {
            s->thread = std::thread([s] { s->run_guarded(&State::run_bridge); });
            s->native = true;
        } catch (const std::system_error& e) {
            // Drops the registration before falling back, as no bridge thread will read the
            // channel.
            s->native_source.reset();
            failure = std::string("failed to spawn device-event-bridge thread: ") + e.what();
        }
    } else {
        failure = std::move(source.error());
    }
    // Reached without a thread in two cases: the source did not start, or the bridge thread could
    // not be created.
    if (!s->thread.joinable()) {
        std::fprintf(stderr, "[device_event_subscriber] native start failed: %s — polling fallback に切替\n",
                     failure.c_str());
        try {
            s->thread = std::thread([s] { s->run_guarded(&State::run_polling); });
        } catch (const std::system_error&) {
            core::fatal_invariant("failed to spawn device-event-subscriber-polling thread");
        }
    }
    return DeviceEventSubscriber(std::move(state));
}

DeviceEventSubscriber::DeviceEventSubscriber(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
DeviceEventSubscriber::DeviceEventSubscriber(DeviceEventSubscriber&&) noexcept = default;

DeviceEventSubscriber& DeviceEventSubscriber::operator=(DeviceEventSubscriber&& other) noexcept {
    if (this != &other) {
        // The current thread must be joined before its State is replaced, since destroying a
        // joinable std::thread terminates the process.
        shutdown();
        state_ = std::move(other.state_);
    }
    return *this;
}

DeviceEventSubscriber::~DeviceEventSubscriber() { shutdown(); }

// The flag is set before the wake-ups, so a woken loop sees it and leaves. Polling is woken by the
// interrupt, the bridge by the post or, with a manual clock, by either. A repeated call finds the
// thread already joined. It must not be called from the callback, because a thread cannot join
// itself.
void DeviceEventSubscriber::shutdown() {
    if (!state_) return;
    state_->stop.store(true);
    state_->clock->interrupt();
    state_->channel.post();
    if (state_->thread.joinable()) state_->thread.join();
    state_->native_source.reset();
}

// False for a moved-from subscriber; shutdown leaves the answer unchanged.
bool DeviceEventSubscriber::is_native() const noexcept { return state_ && state_->native; }

std::expected<void, std::int32_t> detach_hal_from_caller_run_loop() noexcept { return {}; }

} // namespace daw::audio_device
