#pragma once
// A bridge control for tests: `store_archive` answers what the test scripted
// (a failure until it scripts an archive), counts its calls, and, while the
// test holds it, blocks until released, so a test can act while a store is in
// flight. Its musical context sink records every timeline it receives. Any
// thread; the holding uses a mutex and a condition variable, which is fine
// off the audio thread.

#include "korvanel/ara_bridge/ara_bridge_control.hpp"

#include "daw/transport/process_timeline.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace korvanel::ara_bridge::testing {

class RecordingMusicalContextSink final : public daw::plugin_api::PluginMusicalContextSink {
public:
    std::expected<void, std::string>
    submit_process_timeline(std::shared_ptr<const daw::transport::ProcessTimeline> timeline) override {
        std::lock_guard lock(mutex_);
        timelines_.push_back(std::move(timeline));
        return {};
    }
    [[nodiscard]] std::vector<std::shared_ptr<const daw::transport::ProcessTimeline>> timelines() const {
        std::lock_guard lock(mutex_);
        return timelines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const daw::transport::ProcessTimeline>> timelines_;
};

class FakeAraBridgeControl final : public AraBridgeControl {
public:
    using StoreResult = std::expected<AraBridgeRawArchive, AraBridgeStoreFailure>;

    explicit FakeAraBridgeControl(StoreResult result = std::unexpected(AraBridgeStoreFailure{}))
        : result_(std::move(result)) {}

    void script(StoreResult result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    // Later stores block in the plug-in until `release`.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` stores have started.
    void wait_for_stores(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    [[nodiscard]] std::size_t store_calls() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    [[nodiscard]] std::chrono::milliseconds last_timeout() const {
        std::lock_guard lock(mutex_);
        return last_timeout_;
    }

    StoreResult store_archive(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        ++started_;
        last_timeout_ = timeout;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        return result_;
    }
    std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> musical_context_sink() override { return sink_; }

    [[nodiscard]] const std::shared_ptr<RecordingMusicalContextSink>& recording_sink() const noexcept { return sink_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    StoreResult result_;
    bool held_ = false;
    std::size_t started_ = 0;
    std::chrono::milliseconds last_timeout_{};
    std::shared_ptr<RecordingMusicalContextSink> sink_ = std::make_shared<RecordingMusicalContextSink>();
};

} // namespace korvanel::ara_bridge::testing
