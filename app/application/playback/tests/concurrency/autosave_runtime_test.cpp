// Autosave scheduling against a store that records its writes and can hold a
// write until the test lets it go: when a job is due, that only one is in
// flight, the settings' clamps, the target rules, shutdown and a worker that
// could not be started or has closed.

#include "../../../playback-compiler/tests/project_builder.hpp"
#include "../event_recorder.hpp"

#include "korvanel/playback/autosave_runtime.hpp"
#include "korvanel/playback/playback_session_state.hpp"

#include "korvanel/recovery/autosave_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::playback {
namespace {

using namespace std::chrono_literals;

struct Write {
    std::string folder;
    std::string key;
    std::string project_name;
    std::uint64_t retention = 0;
    const project::Project* project = nullptr;
};

class FakeAutosaveStore final : public recovery::AutosaveStore {
public:
    std::expected<std::filesystem::path, std::string> write_generation(
        const std::filesystem::path& folder, std::string_view project_key, const project::Project& project,
        std::uint64_t retention, const recovery::AutosaveCancelFlag& cancel) override {
        std::unique_lock lock(mutex_);
        writes_.push_back({folder.string(), std::string(project_key), project.model.name, retention, &project});
        changed_.notify_all();
        // The shutdown flag is polled, as a store that gives up on it does.
        while (hold_ && !cancel->load()) changed_.wait_for(lock, 1ms);
        ++finished_;
        changed_.notify_all();
        if (fail_) return std::unexpected(std::string("disk full"));
        return folder / "autosave.json";
    }

    void hold(bool on) {
        const std::scoped_lock lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    void fail() {
        const std::scoped_lock lock(mutex_);
        fail_ = true;
    }
    // Waits until `count` writes have started (or finished), with a generous bound.
    bool wait_started(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return writes_.size() >= count; });
    }
    bool wait_finished(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return finished_ >= count; });
    }
    std::vector<Write> writes() {
        const std::scoped_lock lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Write> writes_;
    std::size_t finished_ = 0;
    bool hold_ = false;
    bool fail_ = false;
};

// Keeps the process-wide settings as they were.
class AutosaveRuntimeTest : public ::testing::Test {
protected:
    void TearDown() override {
        recovery::configure_autosave(recovery::default_autosave_interval_secs, recovery::default_autosave_retention);
    }

    void install_project(const std::string& name) {
        project::Project project = testing::ProjectBuilder().build();
        project.model.name = name;
        session.project = std::make_shared<const project::Project>(std::move(project));
    }

    // Moves the clock on and ticks once.
    void tick_after(std::chrono::seconds elapsed) {
        time->advance(elapsed);
        runtime->tick(session);
    }

    std::shared_ptr<ManualMonotonicClock> time = std::make_shared<ManualMonotonicClock>();
    std::shared_ptr<FakeAutosaveStore> store = std::make_shared<FakeAutosaveStore>();
    std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
    PlaybackSessionState session{time};
    std::unique_ptr<AutosaveRuntime> runtime =
        std::make_unique<AutosaveRuntime>(std::optional<std::string>("/autosave"), store, events, time);
};

TEST_F(AutosaveRuntimeTest, WritesTheInstalledProjectOnceAnIntervalHasPassed) {
    install_project("Song");
    runtime->set_target("song-key");
    tick_after(29s);
    tick_after(0s);
    EXPECT_TRUE(store->writes().empty());
    tick_after(1s);
    ASSERT_TRUE(store->wait_finished(1));
    const auto writes = store->writes();
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].folder, "/autosave");
    EXPECT_EQ(writes[0].key, "song-key");
    EXPECT_EQ(writes[0].retention, 5U);
    // The job shares the installed project rather than copying it.
    EXPECT_EQ(writes[0].project, session.project.get());
    // The interval starts again from the handover.
    tick_after(29s);
    EXPECT_EQ(store->writes().size(), 1U);
}

TEST_F(AutosaveRuntimeTest, TheSettingsAreClampedToTheirRanges) {
    struct Case {
        std::uint64_t interval;
        std::uint64_t retention;
        std::chrono::seconds due;
        std::uint64_t kept;
    };
    for (const Case& c : {Case{3, 0, 10s, 1}, Case{9000, 50, 600s, 20}}) {
        SCOPED_TRACE(c.interval);
        recovery::configure_autosave(c.interval, c.retention);
        runtime = std::make_unique<AutosaveRuntime>(std::optional<std::string>("/autosave"), store, events, time);
        install_project("Song");
        runtime->set_target("key");
        const std::size_t before = store->writes().size();
        tick_after(c.due - 1s);
        EXPECT_EQ(store->writes().size(), before);
        tick_after(1s);
        ASSERT_TRUE(store->wait_finished(before + 1));
        EXPECT_EQ(store->writes().back().retention, c.kept);
    }
}

TEST_F(AutosaveRuntimeTest, ASlowWriteSendsNoSecondJobUntilItFinished) {
    install_project("Song");
    runtime->set_target("key");
    store->hold(true);
    tick_after(30s);
    ASSERT_TRUE(store->wait_started(1));
    for (int cycle = 0; cycle < 5; ++cycle) tick_after(30s);
    EXPECT_EQ(store->writes().size(), 1U);

    store->hold(false);
    ASSERT_TRUE(store->wait_finished(1));
    // The busy flag is cleared just after the write returns.
    for (int attempt = 0; attempt < 1000 && store->writes().size() < 2; ++attempt) {
        tick_after(0s);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(store->writes().size(), 2U);
}

TEST_F(AutosaveRuntimeTest, NothingIsWrittenWithoutATargetAProjectOrAFolder) {
    runtime->set_target("key");
    tick_after(60s); // no project
    install_project("Song");
    runtime->set_target("");
    tick_after(60s); // target removed
    EXPECT_FALSE(runtime->target().has_value());

    AutosaveRuntime without_folder(std::nullopt, store, events, time);
    without_folder.set_target("key");
    EXPECT_FALSE(without_folder.target().has_value());
    time->advance(60s);
    without_folder.tick(session);
    EXPECT_TRUE(store->writes().empty());

    // A new target restarts the interval.
    runtime->set_target("other");
    tick_after(29s);
    EXPECT_TRUE(store->writes().empty());
}

// A failure reaches the user interface as an event, not only standard error,
// and the next due autosave is tried again.
TEST_F(AutosaveRuntimeTest, FailuresAreReportedAndAutosaveGoesOn) {
    install_project("Song");
    runtime->set_target("key");
    store->fail();
    ::testing::internal::CaptureStderr();
    tick_after(30s);
    ASSERT_TRUE(store->wait_finished(1));
    for (int attempt = 0; attempt < 1000 && store->writes().size() < 2; ++attempt) {
        tick_after(30s);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(store->wait_finished(2));
    runtime.reset(); // joins, so the lines are written
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[autosave] write failed: disk full\n[autosave] write failed: disk full\n");
    using Failed = engine_event::EngineEvent::AutosaveFailed;
    EXPECT_EQ(events->of<Failed>(), std::vector(2, Failed{{"key", "disk full"}}));
}

TEST_F(AutosaveRuntimeTest, AClosedWorkerIsReportedWhenAnAutosaveFallsDue) {
    install_project("Song");
    runtime->set_target("key");
    runtime->close();
    ::testing::internal::CaptureStderr();
    tick_after(30s);
    tick_after(0s); // still due: reported again
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[autosave] worker is closed\n[autosave] worker is closed\n");
    EXPECT_TRUE(store->writes().empty());
}

TEST_F(AutosaveRuntimeTest, AWorkerThatCannotStartLeavesAutosaveOff) {
    install_project("Song");
    ::testing::internal::CaptureStderr();
    AutosaveRuntime failed(std::optional<std::string>("/autosave"), store, events, time,
                           [](std::function<void()>) -> std::expected<std::thread, std::string> {
                               return std::unexpected(std::string("Resource temporarily unavailable"));
                           });
    failed.set_target("key");
    time->advance(60s);
    failed.tick(session);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[autosave] spawn autosave worker: Resource temporarily unavailable\n");
    EXPECT_TRUE(store->writes().empty());
}

TEST_F(AutosaveRuntimeTest, ShutdownCancelsARunningWrite) {
    install_project("Song");
    runtime->set_target("key");
    store->hold(true);
    tick_after(30s);
    ASSERT_TRUE(store->wait_started(1));
    runtime.reset(); // sets the shutdown flag the held write waits on, then joins
    EXPECT_TRUE(store->wait_finished(1));
}

} // namespace
} // namespace korvanel::playback
