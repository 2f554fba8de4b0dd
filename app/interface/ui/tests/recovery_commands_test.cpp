// The recovery commands through the dispatcher: autosaves written by the real
// store in the application's data folder, a scripted plug-in host in which
// some bundles fail, and no audio engine, or one on a paced fake stream driven
// by the engine worker with the real playback session.

#include "command_app.hpp"

#include "fake_recovery_services.hpp"
#include "support/fake_playback_session.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/persistence/autosave_store.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"
#include "korvanel/recovery/recovery_session.hpp"
#include "korvanel/ui/autosave_commands.hpp"
#include "korvanel/ui/recovery_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

using recovery::testing::Bundle;
using recovery::testing::FakeHost;
using testing::CommandApp;
namespace json = daw::core::json;

// Builds an effect for the track. The class id is the same for all of them, so the bundle path is
// what tells them apart, and the scripted host is keyed by that path.
project::TrackPlugin slot(std::string id, std::string path) {
    project::TrackPlugin plugin;
    plugin.id = std::move(id);
    plugin.identifier = daw::plugin_api::PluginIdentifier::vst3(std::move(path), "CID");
    return plugin;
}

class RecoveryCommands : public ::testing::Test {
protected:
    // The lambda reads `host_`, which is why `host_` is declared before `app_`. `adjust` lets a
    // derived fixture register further state before the application is complete.
    explicit RecoveryCommands(const std::function<void(shell::AppBuilder&)>& adjust = {})
        : app_([this, adjust](shell::AppBuilder& builder) {
              builder.manage(std::make_shared<recovery::RecoverySessionState>());
              builder.manage<recovery::RecoveryPluginHost>(std::make_shared<SharedRecoveryPluginHost>(host_));
              if (adjust) adjust(builder);
          }) {
        // The test and the application share this host, so it can be scripted after the
        // application is built. Gone.vst3 is left out on purpose and stands for a bundle the host
        // does not know.
        host_->bundles["/p/Eq.vst3"] = Bundle::Healthy;
        host_->bundles["/p/Limiter.vst3"] = Bundle::FailsActivation;
        // Subscribed before a test issues its first command, so the tests can check the whole
        // sequence of events.
        events_ = app_.handle().events().subscribe();
    }

    // A project with three effects on one audio track: the second and third
    // cannot be restored.
    void autosave_project() {
        project_ = project::Project::new_default();
        project::AudioTrack track;
        track.id = "a1";
        track.name = "Audio";
        track.effects = {slot("eq", "/p/Eq.vst3"), slot("limiter", "/p/Limiter.vst3"), slot("gone", "/p/Gone.vst3")};
        // Appended after whatever tracks a default project has, so tests find it with
        // `tracks.back()` and not at a fixed index.
        project_.model.tracks.push_back(track);
        // Asks the application for its own autosave folder, so the commands read exactly what is
        // written here. A failed ASSERT leaves this helper only; the test itself would go on.
        const auto folder = autosave_dir(app_.handle());
        ASSERT_TRUE(folder.has_value()) << folder.error();
        ASSERT_TRUE(persistence::FsAutosaveStore()
                        .write_generation(*folder, project_.extras.id, project_, 5, nullptr)
                        .has_value());
    }

    // Valid only after `autosave_project()`, which sets the project whose id is used.
    std::string begin_payload() const { return R"({"projectId":)" + testing::json_text(project_.extras.id) + "}"; }

    // Takes events until none arrives for 200 ms, so each call lasts at least that long. What it
    // returns is removed from the subscription.
    std::vector<shell::Event> drain_events() {
        std::vector<shell::Event> seen;
        while (auto event = events_->next(std::chrono::milliseconds(200))) seen.push_back(std::move(*event));
        return seen;
    }

    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    CommandApp app_;
    std::shared_ptr<shell::EventSubscription> events_;
    project::Project project_;
};

// One healthy effect, one that fails to activate and one unknown bundle: the last two come back
// bypassed, are listed in the answer and are announced by an event each.
TEST_F(RecoveryCommands, BeginWithoutEngineProbesMarksAndAnnouncesTheBrokenPlugins) {
    autosave_project();
    const auto session = app_.value("begin_recovery_session", begin_payload());

    // No engine runs: every plug-in is tried at 48000 Hz with 512 frames.
    ASSERT_FALSE(host_->activations.empty());
    for (const auto& activation : host_->activations) {
        EXPECT_EQ(activation.sample_rate, 48000u);
        EXPECT_EQ(activation.block_size, 512u);
    }
    // Probing must leave no plug-in instance behind once the command has answered.
    EXPECT_EQ(host_->alive, 0);

    const auto& tracks = session["load"]["project"]["tracks"];
    ASSERT_EQ(tracks.back()["id"], "a1");
    const auto& effects = tracks.back()["effects"];
    // A healthy effect may leave the key out or say false. The two below must carry it, set to
    // true.
    EXPECT_EQ(effects[0].value("bypassed", false), false);
    EXPECT_EQ(effects[1]["bypassed"], true);
    EXPECT_EQ(effects[2]["bypassed"], true);
    // Listed in the order of the effect chain, whatever the reason for the failure.
    ASSERT_EQ(session["brokenPlugins"].size(), 2u);
    EXPECT_EQ(session["brokenPlugins"][0]["instanceId"], "limiter");
    EXPECT_EQ(session["brokenPlugins"][1]["instanceId"], "gone");

    const auto events = drain_events();
    // The status change comes first, then one event per broken plug-in. Each payload is parsed and
    // must equal the entry at the same place in the answer, so listeners and the caller see the
    // same data.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "audio:status-changed");
    EXPECT_EQ(events[0].payload, R"({"status":"loading"})");
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i + 1].name, "recovery:plugin-failed");
        EXPECT_EQ(*json::parse(events[i + 1].payload), session["brokenPlugins"][i]);
    }
}

// Three sessions run on the same autosave: one committed, one aborted and kept, one aborted and
// discarded. Only the last makes it impossible to begin again.
TEST_F(RecoveryCommands, SessionsEndOnceAndAbortKeepsTheAutosavesUnlessAsked) {
    autosave_project();
    const auto first = app_.value("begin_recovery_session", begin_payload());
    const std::string first_id = first["sessionId"];
    const std::string commit = R"({"sessionId":)" + testing::json_text(first_id) + R"(,"targetPath":null})";
    EXPECT_EQ(app_.value("commit_recovery", commit).dump(), "null");
    // The first commit ended the session, so its id is no longer known.
    EXPECT_EQ(app_.rejection("commit_recovery", commit), "session " + first_id + " not found");

    // Aborting without discarding: the same generation opens again.
    const auto second = app_.value("begin_recovery_session", begin_payload());
    EXPECT_EQ(app_.value("abort_recovery", R"({"sessionId":)" + testing::json_text(second["sessionId"]) +
                                               R"(,"discardAutosaveToo":false})")
                  .dump(),
              "null");
    const auto third = app_.value("begin_recovery_session", begin_payload());
    // The recovered content is identical each time, but every begin gives a new session id.
    EXPECT_EQ(third["load"], second["load"]);
    EXPECT_NE(third["sessionId"], second["sessionId"]);

    EXPECT_EQ(app_.value("abort_recovery", R"({"sessionId":)" + testing::json_text(third["sessionId"]) +
                                               R"(,"discardAutosaveToo":true})")
                  .dump(),
              "null");
    EXPECT_EQ(app_.rejection("begin_recovery_session", begin_payload()), "autosave not found for " + project_.extras.id);

    const auto events = drain_events();
    std::vector<std::string> statuses;
    for (const auto& event : events) {
        if (event.name == "audio:status-changed") statuses.push_back(event.payload);
    }
    const std::string loading = R"({"status":"loading"})";
    const std::string stopped = R"({"status":"stopped"})";
    // Three begins and three ends give exactly six statuses. The rejected second commit and the
    // rejected last begin must add none.
    EXPECT_EQ(statuses, (std::vector<std::string>{loading, stopped, loading, stopped, loading, stopped}));
}

TEST_F(RecoveryCommands, ConfirmDeletesTheAutosavesAndArgumentsAreChecked) {
    autosave_project();
    const std::string id = testing::json_text(project_.extras.id);
    EXPECT_EQ(app_.value("confirm_recovery_completed", R"({"projectId":)" + id + "}").dump(), "null");
    EXPECT_EQ(app_.rejection("begin_recovery_session", begin_payload()), "autosave not found for " + project_.extras.id);

    // Arguments are checked before the session is looked up: session "s" does not exist either,
    // yet the error is about the missing key.
    EXPECT_EQ(app_.rejection("abort_recovery", R"({"sessionId":"s"})"),
              "invalid args `discardAutosaveToo` for command `abort_recovery`: command abort_recovery missing "
              "required key discardAutosaveToo");
    // The target path may be null, as in the commit of the test above, but a number is refused.
    EXPECT_EQ(app_.rejection("commit_recovery", R"({"sessionId":"s","targetPath":5})"),
              "invalid args `targetPath` for command `commit_recovery`: invalid type: integer `5`, expected a string");
    // The id names something in the autosave folder, so one that contains a path is refused before
    // it can lead out of that folder.
    EXPECT_EQ(app_.rejection("confirm_recovery_completed", R"({"projectId":"../x"})"),
              "autosave project id `../x` is not a single file name");

    // An application without the recovery state still answers the command, with an error naming
    // the missing type.
    CommandApp bare;
    EXPECT_EQ(bare.rejection("begin_recovery_session", R"({"projectId":"p"})"),
              "invalid args `state` for command `begin_recovery_session`: registered state "
              "korvanel::recovery::RecoverySessionState is missing");
}

// Made before the application that registers them.
struct RunningEngineParts {
    std::shared_ptr<audio_engine::AudioEngineState> audio_ = std::make_shared<audio_engine::AudioEngineState>();
    std::shared_ptr<engine_worker::Engine> worker_ = std::make_shared<engine_worker::Engine>();
};

// The application as it runs: the engine worker with the real playback
// session, over an audio engine on a paced fake stream.
class RecoveryWhilePlaying : protected RunningEngineParts, public RecoveryCommands {
protected:
    // Bases are built in the order they are listed, so the engine parts exist by the time the
    // lambda registers them. As ordinary members of this class they would be built only after the
    // application.
    RecoveryWhilePlaying()
        : RecoveryCommands([this](shell::AppBuilder& builder) {
              builder.manage(audio_);
              builder.manage(worker_);
          }) {
        auto backend = audio_engine::testing::fake_backend_with_output();
        // The stream runs on a thread of its own, so the clock moves on without the test driving
        // it. For the same reason, status changes have to be waited for.
        backend->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
        audio_->store_engine(audio_engine::testing::start_fake_engine(backend));
        // The worker is started last, once the audio engine is stored. Its MIDI output is a
        // recording sink, so no MIDI device is needed.
        engine_worker::EngineStartArgs args;
        args.events = std::make_shared<engine_worker::testing::RecordingEventSink>();
        args.audio_engine = *audio_;
        args.session_factory = engine_worker::coordinator_session_factory({});
        args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        worker_->start(std::move(args));
    }
    // Runs before the bases are destroyed, so the worker stops while the application and the audio
    // state still exist.
    ~RecoveryWhilePlaying() override { worker_->shutdown(); }

    // The clock and the transport are asked through separate commands and can disagree for a
    // moment, which is why the tests look at both.
    [[nodiscard]] std::string clock_status() { return app_.value("audio_clock_state")["status"]; }
    [[nodiscard]] std::string transport_status() { return app_.value("transport_initial_snapshot")["status"]; }
    // Both say `status` once the worker and the audio thread have caught up.
    void wait_until_both(const std::string& status) {
        // Polls every 5 ms for at most 10 seconds. On a timeout the loop just ends, and the
        // assertions below read both again and show which one lags.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((clock_status() != status || transport_status() != status) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(clock_status(), status);
        ASSERT_EQ(transport_status(), status);
    }
};

// Both ways of ending a session are tried in turn. The second pass has to start playing from the
// state the first one left, so it also checks that the transport still works after a stop.
TEST_F(RecoveryWhilePlaying, EndingASessionStopsTheTransportWithTheClock) {
    autosave_project();
    struct End {
        const char* command;
        const char* more;
    };
    // `more` is pasted in before the closing brace and therefore starts with its own comma. The
    // commit leaves the target path out altogether, which is accepted just like null.
    for (const End& end : {End{"commit_recovery", ""}, End{"abort_recovery", R"(,"discardAutosaveToo":false)"}}) {
        SCOPED_TRACE(end.command);
        ASSERT_TRUE(app_.call("transport_play").resolved);
        // Playback must really be running first; otherwise "stopped" at the end would prove
        // nothing.
        wait_until_both("playing");
        const std::string id = app_.value("begin_recovery_session", begin_payload())["sessionId"];
        EXPECT_EQ(clock_status(), "loading");

        const auto ended = app_.call(end.command, R"({"sessionId":)" + testing::json_text(id) + end.more + "}");
        ASSERT_TRUE(ended.resolved) << ended.json;

        // At once, without a play in between: both stopped.
        EXPECT_EQ(clock_status(), "stopped");
        EXPECT_EQ(transport_status(), "stopped");
    }
    // And the transport plays again from there.
    ASSERT_TRUE(app_.call("transport_play").resolved);
    wait_until_both("playing");
}

} // namespace
} // namespace korvanel::ui
