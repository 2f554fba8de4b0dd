// The synchronous commands whose bodies read whole files or wait for plug-ins
// keep their kind but run those bodies on the task pool: while one runs, the
// synchronous commands queued behind it still answer.

#include "command_app.hpp"
#include "engine_app.hpp"
#include "media_app.hpp"

#include "fake_recovery_services.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"

#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/project_files.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/recovery/recovery_session.hpp"
#include "korvanel/ui/autosave_commands.hpp"
#include "korvanel/ui/recovery_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace korvanel::ui {
namespace {

using namespace std::chrono_literals;
using testing::CommandApp;
using testing::json_text;

// A plug-in host whose instances are made only once the test opens the gate.
class GatedHost final : public daw::plugin_api::PluginHost {
public:
    // Does the real work of both overrides. The test fills its bundles before the application gets
    // the host.
    recovery::testing::FakeHost inner;

    // Sets the flag under the lock, so a waiter cannot miss the change between testing it and
    // going to sleep. The gate stays open: later calls of instantiate pass without waiting.
    void open() {
        {
            const std::scoped_lock lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    // Not gated: only making an instance waits.
    std::expected<std::vector<daw::plugin_api::PluginInfo>, daw::plugin_api::PluginError> scan(
        std::span<const std::filesystem::path> paths, const daw::plugin_api::ScanProgress& progress) override {
        return inner.scan(paths, progress);
    }
    std::expected<std::unique_ptr<daw::plugin_api::PluginInstance>, daw::plugin_api::PluginError> instantiate(
        const daw::plugin_api::PluginIdentifier& identifier) override {
        std::unique_lock lock(mutex_);
        // The predicate covers a gate opened before the wait as well as spurious wake-ups. After
        // 60 seconds the call goes on even with the gate shut, so a test that fails before open()
        // does not leave this thread waiting for good.
        opened_.wait_for(lock, 60s, [&] { return open_; });
        return inner.instantiate(identifier);
    }

private:
    // Guards open_. instantiate still holds it while the inner host works, so instances are made
    // one at a time.
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A Standard MIDI File of one track holding `notes` notes, a tick apart.
std::string many_notes_smf(std::size_t notes) {
    // The first note takes 4 + 3 = 7 bytes and each later one 3 + 3 = 6, so 150000 notes with the
    // 4-byte end come to 900005 bytes. The literals contain zero bytes, so each string is built
    // with its length; without it the text would stop at the first zero.
    std::string track;
    for (std::size_t i = 0; i < notes; ++i) {
        // Running status after the first: delta, key, velocity (0 ends the note).
        if (i == 0) track += std::string("\x00\x90\x3c\x64", 4);
        else track += std::string("\x01\x3c\x64", 3);
        track += std::string("\x01\x3c\x00", 3);
    }
    // The end-of-track event, which the format requires as the last event of a track.
    track += std::string("\x00\xff\x2f\x00", 4);
    // The format stores lengths with the high byte first, whatever the machine's order: 900005
    // (0x000DBBA5) becomes 00 0D BB A5.
    const auto be32 = [](std::size_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    };
    // The 14 header bytes announce format 0, one track and 0x01E0 = 480 ticks to the quarter note.
    // The track's length is taken after its end event is added, as it must count that too.
    return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0", 14) + "MTrk" + be32(track.size()) + track;
}

TEST(LongCommandBodies, RunOnThePoolWhileTheSynchronousCommandsBehindThemAnswer) {
    auto host = std::make_shared<GatedHost>();
    // The path must be the one the saved plug-in names further down, or the recovery session would
    // not find this bundle.
    host->inner.bundles["/p/Eq.vst3"] = recovery::testing::Bundle::Healthy;
    // The test keeps its own share of the host, as it has to open the gate while the application
    // is using it.
    CommandApp app([&](shell::AppBuilder& builder) {
        builder.manage(std::make_shared<recovery::RecoverySessionState>());
        builder.manage<recovery::RecoveryPluginHost>(std::make_shared<SharedRecoveryPluginHost>(host));
    });

    // Large enough that reading them takes far longer than a quick call.
    const auto midi = app.scratch() / "long.mid";
    testing::write_text(midi, many_notes_smf(150000));
    auto big = project::Project::new_default();
    big.model.name = std::string(20'000'000, 'n');
    const auto document = app.scratch() / "big.korvanel";
    ASSERT_TRUE(persistence::save_project(document.string(), big).has_value());
    // An autosave whose one plug-in waits at the gate.
    auto saved = project::Project::new_default();
    project::AudioTrack track;
    track.id = "a1";
    project::TrackPlugin eq;
    eq.id = "eq";
    eq.identifier = daw::plugin_api::PluginIdentifier::vst3("/p/Eq.vst3", "CID");
    track.effects = {eq};
    saved.model.tracks.push_back(track);
    const auto autosaves = autosave_dir(app.handle());
    ASSERT_TRUE(autosaves.has_value());
    ASSERT_TRUE(persistence::FsAutosaveStore().write_generation(*autosaves, saved.extras.id, saved, 1, nullptr));
    // And one as large as the document.
    ASSERT_TRUE(persistence::FsAutosaveStore().write_generation(*autosaves, big.extras.id, big, 1, nullptr));

    // `finish` runs once the quick command has answered. The four reading commands end by
    // themselves and need nothing; the recovery session is stuck until its step opens the gate.
    struct Case {
        const char* command;
        std::string payload;
        std::function<void()> finish;
    };
    const Case cases[] = {
        {"read_midi_file", R"({"path":)" + json_text(midi.string()) + "}", [] {}},
        {"load_project", R"({"path":)" + json_text(document.string()) + "}", [] {}},
        {"list_autosaves", "{}", [] {}},
        {"load_autosave", R"({"projectId":)" + json_text(big.extras.id) + "}", [] {}},
        {"begin_recovery_session", R"({"projectId":)" + json_text(saved.extras.id) + "}", [&] { host->open(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The callback shares ownership of the promise, so it stays valid even if a failed check
        // leaves the loop before the answer arrives.
        auto long_answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto answered = long_answer->get_future();
        app.handle().invoke(c.command, shell::CommandPayload(shell::JsonPayload{c.payload}),
                            [long_answer](shell::CommandOutcome outcome) { long_answer->set_value(std::move(outcome)); });
        EXPECT_TRUE(app.call("default_project").resolved);
        // Waiting zero seconds only polls: a timeout means that the long command, sent first, is
        // still unanswered after the quick one. The reading commands rely on their size for this,
        // the recovery session on the gate.
        EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout)
            << "the quick command waited for the long body to end";
        c.finish();
        ASSERT_EQ(answered.wait_for(120s), std::future_status::ready);
        const auto outcome = answered.get();
        EXPECT_TRUE(outcome.resolved) << outcome.json.substr(0, 300);
    }
}

TEST(LongCommandBodies, ClipAnalysesAndTheCollectOfATenMinuteFileLeaveTheTransportFree) {
    // A pool of exactly one thread lets a single waiting task hold up every pool body.
    testing::EngineApp f(
        [](shell::AppBuilder& builder) { builder.manage(std::make_shared<audio_engine::AudioEngineState>()); },
        shell::TaskPoolOptions{.max_threads = 1});
    f.start();
    const auto long_file = f.app().data() / "audio" / "long.wav";
    // Ten minutes at 48000 Hz are 28,800,000 frames, or about 115 MB in 16-bit stereo. A loud
    // frame every 4800, a tenth of a second, stands out from the quiet rest as a transient.
    testing::write_stereo(long_file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48'000, 10 * 60 * 48'000,
                          [](std::uint64_t frame, int) { return frame % 4800 == 0 ? 0.9 : 0.001; });
    const std::string clip = R"({"input":{"audioFile":{"source":"absolute","path":)" + json_text(long_file.string()) +
                             "}}}";
    // The reference names the same file as the clip does, but relative to the application's audio
    // folder.
    const std::string collect = R"({"projectPath":)" + json_text((f.app().scratch() / "song" / "s.korvanel").string()) +
                                R"(,"refs":[{"source":"app","path":"long.wav"}]})";
    struct Case {
        const char* command;
        std::string payload;
    };
    const Case cases[] = {{"analyze_audio_clip_peak", clip},
                          {"detect_audio_clip_transients", clip},
                          {"reverse_audio_clip", clip},
                          {"project_media_collect", collect}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The pool's one thread is held: a body that ran on the command thread
        // would hold the transport command behind it until the body ended.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Must be spawned before the command is sent, so that the command's body queues behind it.
        ASSERT_TRUE(f.app().handle().tasks().spawn([released](const shell::TaskToken&) { released.wait(); }));
        auto long_answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto answered = long_answer->get_future();
        f.app().handle().invoke(c.command, shell::CommandPayload(shell::JsonPayload{c.payload}),
                                [long_answer](shell::CommandOutcome outcome) { long_answer->set_value(std::move(outcome)); });
        const auto played = f.call("transport_play");
        EXPECT_TRUE(played.resolved) << played.json;
        // With the only thread held, the body cannot have ended, so this does not depend on how
        // fast the machine is.
        EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout) << "the transport waited for the long body";
        // Has to come before the long wait: until then the pool has no thread for the body.
        release.set_value();
        ASSERT_EQ(answered.wait_for(300s), std::future_status::ready);
        const auto outcome = answered.get();
        EXPECT_TRUE(outcome.resolved) << outcome.json.substr(0, 300);
    }
    // The collect, last in the table, must have put the file into the audio folder beside the
    // project file.
    EXPECT_TRUE(std::filesystem::exists(f.app().scratch() / "song" / "audio" / "long.wav"));
}

} // namespace
} // namespace korvanel::ui
