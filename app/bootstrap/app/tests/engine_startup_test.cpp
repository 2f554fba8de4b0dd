// The engine side of start-up and shutdown, in the test process on the fake
// back end: the audio engine, the engine worker and the workers that report
// through the event sink, with a device and without one.

#include "running_application.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::FakeAudioBackend;
using testing::RunningApplication;
namespace json = daw::core::json;

// The ids of this process's threads by their operating system names. A
// thread a worker starts carries the worker's name until it names itself (as
// the JACK client library's threads do), so a name may have several.
std::multimap<std::string, std::string> thread_names() {
    std::multimap<std::string, std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.emplace(name, task.path().filename().string());
    }
    return names;
}

std::set<std::string> threads_named(const std::string& name) {
    std::set<std::string> ids;
    const auto names = thread_names();
    for (auto [at, end] = names.equal_range(name); at != end; ++at) ids.insert(at->second);
    return ids;
}

json::Value call(const RunningApplication& running, std::string name, std::string payload = "{}") {
    std::promise<shell::CommandOutcome> answer;
    running.handle().invoke(std::move(name), shell::JsonPayload{std::move(payload)},
                            [&](shell::CommandOutcome outcome) { answer.set_value(std::move(outcome)); });
    const shell::CommandOutcome outcome = answer.get_future().get();
    EXPECT_TRUE(outcome.resolved) << outcome.json;
    return json::parse(outcome.json).value_or(json::Value());
}

// The events of one subscription, kept as they are read.
class EventLog {
public:
    explicit EventLog(std::shared_ptr<shell::EventSubscription> events) : events_(std::move(events)) {}

    // The payload of the first event named `name`, seen before or within 10 s.
    std::optional<std::string> wait_for(std::string_view name) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (std::size_t next = 0;; ++next) {
            while (next == seen_.size()) {
                const auto left = deadline - std::chrono::steady_clock::now();
                if (left <= 0s) return std::nullopt;
                if (auto event = events_->next(left)) seen_.push_back(std::move(*event));
            }
            if (seen_[next].name == name) return seen_[next].payload;
        }
    }

private:
    std::shared_ptr<shell::EventSubscription> events_;
    std::vector<shell::Event> seen_;
};

// Waits until a thread named `name` runs; whether one does.
bool wait_for_thread(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (threads_named(name).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return !threads_named(name).empty();
}

class NoEvents final : public engine_event::EngineEventSink {
public:
    void emit(const engine_event::EngineEvent&) override {}
};

// A fake whose device changes are announced at once, with or without an output.
std::shared_ptr<FakeAudioBackend> fake_audio(bool with_output) {
    auto fake = with_output ? testing::running_fake_output() : std::make_shared<FakeAudioBackend>();
    fake->enable_native_device_events(true);
    return fake;
}

// The application with a subscription made before the setup step runs.
struct Started {
    explicit Started(bool with_output)
        : audio(fake_audio(with_output)),
          running([this](shell::AppBuilder& builder) { events.emplace(builder.handle().events().subscribe()); },
                  audio) {}

    std::shared_ptr<FakeAudioBackend> audio;
    std::optional<EventLog> events;
    RunningApplication running;
};

// What runs whether or not the audio engine started: the engine worker
// publishes its first snapshot, the panic monitor reports a crash through the
// event sink, and a device change invalidates the lists and is announced.
void expect_workers_report(Started& started) {
    const shell::AppHandle app = started.running.handle();
    const auto snapshot = started.events->wait_for("transport:snapshot-changed");
    ASSERT_TRUE(snapshot.has_value()) << "the engine worker published nothing";
    EXPECT_NE(snapshot->find(R"("status":"stopped")"), std::string::npos) << *snapshot;

    auto counter = daw::plugin_api::make_panic_counter();
    app.state<daw::engine::PanicMonitorRegistry>().register_instance("fx-1", "t1", "Eq", counter);
    counter->fetch_add(1);
    const auto crash = started.events->wait_for("plugin:instance-crashed");
    ASSERT_TRUE(crash.has_value()) << "the panic monitor reported nothing";
    EXPECT_NE(crash->find(R"("instanceId":"fx-1","trackId":"t1")"), std::string::npos) << *crash;

    const auto listed_before = call(started.running, "audio_list_devices");
    started.audio->add_device(
        daw::audio_device::fake_output_device("Plugged", 2, {{2, 44'100, 48'000, std::nullopt}}));
    const auto changed = started.events->wait_for("audio:devices-changed");
    ASSERT_TRUE(changed.has_value()) << "the device subscriber announced nothing";
    EXPECT_EQ(*changed, "null");
    const auto listed_after = call(started.running, "audio_list_devices");
    EXPECT_EQ(listed_after.size(), listed_before.size() + 1) << "the cached list was invalidated";

    for (const char* name : {"daw-engine", "korvanel-meter-", "korvanel-panic-", "device-event-br"}) {
        EXPECT_TRUE(wait_for_thread(name)) << name;
    }
}

TEST(EngineStartup, WithADeviceTheAudioEngineRunsAndEveryWorkerReports) {
    Started started(true);
    const auto status = call(started.running, "audio_engine_status");
    EXPECT_TRUE(status["running"].get<bool>()) << status.dump();
    EXPECT_EQ(status["sampleRate"].get<std::uint32_t>(), 48'000u);
    EXPECT_EQ(call(started.running, "audio_engine_epoch").get<std::uint64_t>(), 1u);

    // The bus meters were attached, so the emitter has cells to send.
    const auto meters = started.events->wait_for("audio:meter-update");
    ASSERT_TRUE(meters.has_value());
    EXPECT_NE(meters->find(R"({"key":"master",)"), std::string::npos) << *meters;
    expect_workers_report(started);
    EXPECT_EQ(started.running.quit_and_wait(), 0);
}

TEST(EngineStartup, WithoutADeviceTheFailureIsReportedAndEveryWorkerStillRuns) {
    ::testing::internal::CaptureStderr();
    std::optional<Started> started;
    started.emplace(false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto audio_line = err.find("[audio] audio engine start failed: ");
    ASSERT_NE(audio_line, std::string::npos) << err;
    EXPECT_EQ(err.find("\n[meter] attach bus meters failed: audio engine not started\n", audio_line),
              err.find('\n', audio_line))
        << "the meter line follows the audio line\n"
        << err;

    const auto status = call(started->running, "audio_engine_status");
    EXPECT_FALSE(status["running"].get<bool>()) << status.dump();
    expect_workers_report(*started);
    EXPECT_EQ(started->running.quit_and_wait(), 0);
}

// Quitting stops the engine worker and then the audio engine, with and
// without a device; nothing of either runs afterwards.
TEST(EngineShutdown, QuitEndsTheEngineWorkerAndTheAudioEngine) {
    for (const bool with_output : {true, false}) {
        SCOPED_TRACE(with_output ? "with a device" : "without a device");
        Started started(with_output);
        ASSERT_TRUE(started.events->wait_for("transport:snapshot-changed").has_value());
        const auto engine = started.running.handle().shared_state<engine_worker::Engine>();
        const auto audio = started.running.handle().shared_state<audio_engine::AudioEngineState>();
        ASSERT_TRUE(wait_for_thread("daw-engine"));
        EXPECT_EQ(started.audio->open_output_streams(daw::audio_device::AudioDeviceId{"name:v1:out:Fake Out"}),
                  with_output ? 1u : 0u);

        EXPECT_EQ(started.running.quit_and_wait(), 0);
        EXPECT_EQ(engine->send(engine_worker::Command::Shutdown{}).error(), engine_worker::kEngineNotStarted);
        EXPECT_EQ(threads_named("daw-engine"), std::set<std::string>{});
        EXPECT_FALSE(audio->with_engine([](const auto* running) { return running != nullptr; }));
        EXPECT_EQ(started.audio->open_output_streams(daw::audio_device::AudioDeviceId{"name:v1:out:Fake Out"}), 0u)
            << "the stream ended before the state was released";
    }
}

TEST(EngineStartup, StartingTheEngineAgainShutsTheRunningWorkerDownFirst) {
    Started started(true);
    ASSERT_TRUE(started.events->wait_for("transport:snapshot-changed").has_value());
    const shell::AppHandle app = started.running.handle();
    ASSERT_TRUE(wait_for_thread("daw-engine"));
    const std::set<std::string> first_worker = threads_named("daw-engine");
    engine_worker::EngineStartArgs args;
    args.events = std::make_shared<NoEvents>();
    args.session_factory = engine_worker::coordinator_session_factory({});
    args.audio_engine = app.state<audio_engine::AudioEngineState>();
    app.state<engine_worker::Engine>().start(std::move(args));
    // The first worker (and whatever it started) ended before `start` returned.
    const std::set<std::string> now = threads_named("daw-engine");
    for (const std::string& id : first_worker) EXPECT_FALSE(now.contains(id)) << "thread " << id << " still runs";
    EXPECT_TRUE(wait_for_thread("daw-engine")) << "the new worker runs";
    EXPECT_TRUE(app.state<engine_worker::Engine>().send(engine_worker::Command::SetRecordMode{true}).has_value());
    EXPECT_EQ(started.running.quit_and_wait(), 0);
}

} // namespace
} // namespace korvanel::bootstrap
