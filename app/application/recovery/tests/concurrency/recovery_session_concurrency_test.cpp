// Sessions begun and ended from several command threads at once: the engine
// stays silent while any session is open and gets the user's gain back exactly
// when the last one ends.

#include "korvanel/recovery/recovery_session.hpp"

#include "daw/plugin_api/plugin_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanel::recovery {
namespace {

// Each call takes the lock, so the fields are free of data races, but a read followed by a write
// is two separate steps. Keeping those steps together across threads is up to the session code
// under test.
class SharedEngine final : public RecoveryEngine {
public:
    std::optional<EngineDeviceConfig> device_config() override { return EngineDeviceConfig{48000, 128}; }
    std::optional<float> master_gain() override {
        const std::lock_guard lock(mutex_);
        return gain_;
    }
    void set_master_gain(float linear) override {
        const std::lock_guard lock(mutex_);
        gain_ = linear;
    }
    std::optional<AudioClockState> clock_state() override {
        const std::lock_guard lock(mutex_);
        return clock_;
    }
    void set_clock_state(AudioClockState state) override {
        const std::lock_guard lock(mutex_);
        clock_ = state;
    }
    // Reads both values under one lock, so the pair comes from a single moment; two separate
    // getter calls could mix the states before and after a change.
    std::pair<float, AudioClockState> now() {
        const std::lock_guard lock(mutex_);
        return {gain_, clock_};
    }

private:
    std::mutex mutex_;
    float gain_ = 0.5F;
    AudioClockState clock_ = AudioClockState::Paused;
};

// Ignores the key and hands out a new default project each time, so a session aborted with discard
// takes nothing away from the other threads.
class EmptyProjectAutosaves final : public RecoveryAutosaves {
public:
    std::expected<project::ProjectLoadEnvelope, std::string> load_autosave(
        std::string_view, std::span<const project::ProjectMigrationDevice>) override {
        return project::ProjectLoadEnvelope{project::Project::new_default()};
    }
    std::expected<void, std::string> discard_autosave(std::string_view) override { return {}; }
};

class NoPluginHost final : public daw::plugin_api::PluginHost {
public:
    std::expected<std::vector<daw::plugin_api::PluginInfo>, daw::plugin_api::PluginError> scan(
        std::span<const std::filesystem::path>, const daw::plugin_api::ScanProgress&) override {
        return std::vector<daw::plugin_api::PluginInfo>{};
    }
    std::expected<std::unique_ptr<daw::plugin_api::PluginInstance>, daw::plugin_api::PluginError> instantiate(
        const daw::plugin_api::PluginIdentifier&) override {
        return std::unexpected(daw::plugin_api::PluginError{daw::plugin_api::PluginErrorKind::NotFound, "none"});
    }
};

class HostSource final : public RecoveryPluginHost {
public:
    std::expected<std::shared_ptr<daw::plugin_api::PluginHost>, std::string> shared_host() override {
        return std::make_shared<NoPluginHost>();
    }
};

class CountingEvents final : public RecoveryEventSink {
public:
    // Atomic because the worker threads emit at the same time.
    std::atomic<int> count{0};
    void emit_event(std::string_view, std::string) override { count.fetch_add(1); }
};

TEST(RecoverySessionConcurrency, LastSessionToEndRestoresTheGain) {
    SharedEngine engine;
    EmptyProjectAutosaves autosaves;
    HostSource host;
    CountingEvents events;
    RecoverySessionState state;
    const RecoveryServices services{autosaves, engine, host, events};

    constexpr int threads = 4;
    constexpr int rounds = 50;
    std::atomic<int> silent_violations{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The loop variable t is captured by value because it changes while the workers are
        // already running.
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                const auto session = begin_recovery_session(state, services, "p", {});
                // A failed assertion returns from this lambda only: one worker stops, the others
                // carry on, and all are still joined.
                ASSERT_TRUE(session.has_value());
                // This thread's session is open: the engine must be silent.
                if (engine.now() != std::pair{0.0F, AudioClockState::Loading}) silent_violations.fetch_add(1);
                // Neighbouring threads end the same round in different ways. In round 0, thread 0
                // commits and thread 1 aborts with discard, so both endings overlap.
                const auto ended = (round + t) % 2 == 0 ? commit_recovery(state, services, session->session_id)
                                                        : abort_recovery(state, services, session->session_id, true);
                ASSERT_TRUE(ended.has_value());
            }
        });
    }
    for (auto& worker : workers) worker.join();

    EXPECT_EQ(silent_violations.load(), 0);
    EXPECT_EQ(state.open_sessions(), 0U);
    // A session that took the silenced 0.0 for the user's gain would leave 0.0 here instead of
    // 0.5. The clock began as Paused but ends as Stopped: ending a session gives back the gain,
    // not the clock state.
    EXPECT_EQ(engine.now(), (std::pair{0.5F, AudioClockState::Stopped}));
    // 4 threads times 50 rounds times 2 gives 400 events, a beginning and an ending for each
    // session, even when others are open.
    EXPECT_EQ(events.count.load(), threads * rounds * 2);
}

} // namespace
} // namespace korvanel::recovery
