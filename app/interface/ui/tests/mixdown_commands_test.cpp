// The export commands through the dispatcher, called from another thread as
// the control socket calls them: their arguments, their answers as JSON, the
// progress events, one export at a time and the cancel that stops it.

#include "command_app.hpp"

#include "mixdown_rig.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/mixdown_commands/mixdown_state.hpp"
#include "korvanel/persistence/project_document_codec.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/shell/event_recorder.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace korvanel::ui {
namespace {

namespace json = daw::core::json;
using namespace mixdown::testing;
using namespace std::chrono_literals;

// Holds the render in the plug-in's first block until opened.
struct RenderGate {
    // Guards both flags. The render and the test each change or read them only while holding it.
    std::mutex mutex;
    // One condition variable serves both directions: the render announces `reached`, the test
    // announces `open`. Each waiter therefore checks its own flag in a predicate, as a wake-up may
    // be meant for the other side.
    std::condition_variable changed;
    // Nothing sets this back to false, so once opened the gate lets every later block through
    // without waiting.
    bool open = false;
    bool reached = false;
};

// Member order matters here: `host_` is declared before `app_`, whose initializer copies it, and
// `events_` comes last because it listens on the application's events.
class MixdownCommands : public ::testing::Test {
protected:
    // The body runs after `app_` is built, yet the plug-in still reaches it: the registered host
    // state was given the same shared host. The callbacks capture the gate by shared pointer, so
    // it lives as long as a render may use it.
    MixdownCommands() {
        host_->add("/gate.vst3", [gate = gate_] {
            return FakePlugin::make({.process = [gate](daw::plugin_api::PluginProcessBlock& block) {
                std::unique_lock lock(gate->mutex);
                gate->reached = true;
                gate->changed.notify_all();
                // Waiting releases the mutex, which lets the test take it, see `reached` and later
                // set `open`. The flag is set before the wait, so the test learns that the render
                // is inside a block and not merely about to start.
                gate->changed.wait(lock, [&] { return gate->open; });
                return FakePlugin::pass_through()(block);
            }});
        });
    }

    // One audio track "t" with clip "c", 0.5 for one beat; gated: through the gate as its insert.
    std::string project(bool gated = false) {
        project::Project p = empty_project();
        // Building a project also writes clip.wav into the scratch folder, which is why the cancel
        // test expects that one entry to remain.
        project::AudioTrack track =
            audio_track("t", {audio_clip("c", 0, 1, constant_clip(app_.scratch() / "clip.wav", kFramesPerBeat, 0.5f))});
        // The path has to match the one the constructor registered with the fake host.
        if (gated) track.effects.push_back(plugin_slot("gate", "/gate.vst3"));
        p.model.tracks.push_back(track);
        return json::to_compact_json(p);
    }
    // The path is quoted as a JSON string, but project and options are spliced in as raw JSON.
    // That lets a test pass options of the wrong shape; the default "null" stands for options left
    // out.
    std::string mixdown_payload(const std::string& path, bool gated = false, const std::string& options = "null") {
        return R"({"path":)" + testing::json_text(path) + R"(,"project":)" + project(gated) + R"(,"options":)" +
               options + "}";
    }
    // Starts a call on the pool and answers its outcome later.
    std::future<shell::CommandOutcome> start(std::string name, std::string payload) {
        // The callback shares ownership of the promise because this function returns before the
        // answer arrives.
        auto answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto future = answer->get_future();
        app_.handle().invoke(std::move(name), shell::JsonPayload{std::move(payload)},
                             [answer](shell::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
        return future;
    }
    // When this succeeds the export is certainly running, held in its first block. The predicate
    // also covers a render that got there before the wait began, and the 30 seconds keep a render
    // that never arrives from hanging the test.
    void wait_for_the_gate() {
        std::unique_lock lock(gate_->mutex);
        ASSERT_TRUE(gate_->changed.wait_for(lock, 30s, [&] { return gate_->reached; }));
    }
    void open_the_gate() {
        // The flag changes under the mutex, so the render cannot miss the notification between
        // testing `open` and going to sleep.
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
        gate_->changed.notify_all();
    }

    std::shared_ptr<FakePluginHost> host_ = std::make_shared<FakePluginHost>();
    std::shared_ptr<RenderGate> gate_ = std::make_shared<RenderGate>();
    // The engine state is registered but no engine is started, so the exports fall back to the
    // 48000 Hz that the answers show.
    testing::CommandApp app_{[host = host_](shell::AppBuilder& builder) {
        builder.manage(std::make_shared<audio_engine::AudioEngineState>());
        builder.manage(std::make_shared<plugin_runtime::PluginHostState>(host));
        builder.manage(std::make_shared<mixdown_commands::MixdownState>());
    }};
    shell::EventRecorder events_{app_.handle().events()};
};

TEST_F(MixdownCommands, AMixdownAnswersItsRecordAndReportsProgress) {
    // The folder "out" does not exist yet, so the export has to create it.
    const std::string path = (app_.scratch() / "out" / "mix.wav").string();
    const auto answer = app_.call("export_audio_mixdown", mixdown_payload(path));
    ASSERT_TRUE(answer.resolved) << answer.json;
    // A beat at 120 BPM and the second of tail of absent options, at the rate without an engine.
    EXPECT_EQ(answer.json, R"({"status":"completed","path":)" + testing::json_text(path) +
                               R"(,"totalFrames":72000,"sampleRate":48000})");
    // One beat at 120 BPM lasts half a second, 24000 frames at 48000 Hz; one second of tail adds
    // 48000, which makes 72000. The file is read back so that the answer's count is checked
    // against what was written.
    EXPECT_EQ(read_rendered(path).frames, 72'000u);
    const auto first = events_.wait_for("mixdown:progress", 5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, R"({"renderedFrames":0,"totalFrames":72000})");
    // The predicate skips the events in between, whose number the test leaves open. The comma
    // closing the prefix makes 72000 match as a whole number.
    const auto last = events_.wait_for(
        "mixdown:progress", [](std::string_view payload) { return payload.starts_with(R"({"renderedFrames":72000,)"); },
        5s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->payload, R"({"renderedFrames":72000,"totalFrames":72000})");
}

TEST_F(MixdownCommands, BadArgumentsAreRefusedBeforeAnythingRuns) {
    const std::string path = (app_.scratch() / "mix.wav").string();
    // The first three payloads fail while the arguments are decoded, so their texts name the
    // argument and the command. The relative path decodes well and is refused by the export
    // itself, with a plain text.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"project":)" + project() + "}",
         "invalid args `path` for command `export_audio_mixdown`: command export_audio_mixdown missing required key path"},
        {mixdown_payload(path, false, "[1, null, null, 4]"),
         "invalid args `options` for command `export_audio_mixdown`: invalid length 4, expected fewer elements in array"},
        {mixdown_payload(path, false, R"({"range":{"startBeat":0}})"),
         "invalid args `options` for command `export_audio_mixdown`: missing field `endBeat` at range"},
        {mixdown_payload("mix.wav"), "export path must be absolute: mix.wav"},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(app_.rejection("export_audio_mixdown", payload), expected);
    EXPECT_EQ(app_.rejection("export_track_stems", R"({"dir":"stems","project":)" + project() + "}"),
              "export path must be absolute: stems");
    // A single id as a bare string is not taken as a list of one.
    EXPECT_EQ(app_.rejection("bounce_clips_to_audio", R"({"project":)" + project() +
                                                          R"(,"trackId":"t","clipIds":"c","startBeat":0,"endBeat":1})"),
              "invalid args `clipIds` for command `bounce_clips_to_audio`: invalid type: string \"c\", expected a "
              "sequence");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(events_.count("mixdown:progress"), 0u);
}

// The exports read their project as opening its file reads it, so that they
// render what the engine plays: a document that loading refuses is refused
// with the load's text before anything runs, and one that loading repairs is
// rendered repaired.
TEST_F(MixdownCommands, ExportsReadTheirProjectAsLoadingDoes) {
    json::Value newer = json::parse(project()).value();
    // The document stays well formed and only its version changes, so the refusal comes from the
    // loader's version check and not from the JSON parser.
    newer["formatVersion"] = 15;
    const std::string refused = newer.dump();
    // The expected text is taken from the loader itself, so rewording a load error does not break
    // this test, while an export that words it differently does.
    const auto load_text = persistence::decode(refused, {});
    ASSERT_FALSE(load_text);
    const std::string out = (app_.scratch() / "out").string();
    const std::pair<const char*, std::string> refusing[] = {
        {"export_audio_mixdown",
         R"({"path":)" + testing::json_text(out + "/mix.wav") + R"(,"project":)" + refused + "}"},
        {"export_track_stems", R"({"dir":)" + testing::json_text(out) + R"(,"project":)" + refused + "}"},
        {"bounce_clips_to_audio",
         R"({"project":)" + refused + R"(,"trackId":"t","clipIds":["c"],"startBeat":0,"endBeat":1})"},
    };
    for (const auto& [command, payload] : refusing) {
        EXPECT_EQ(app_.rejection(command, payload),
                  "invalid args `project` for command `" + std::string(command) + "`: " + load_text.error());
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    // Bounces choose their own folder under the data folder, so it is checked apart from `out`.
    EXPECT_FALSE(std::filesystem::exists(app_.data() / "audio" / "bounces"));
    EXPECT_EQ(events_.count("mixdown:progress"), 0u);

    // "a", "b" and "c" take the output of "c", "a" and "b"; only "b" has a
    // clip. Loading breaks the loop at "b", which then plays its clip to "c"
    // and, through "c", to "a": three tracks sound.
    project::Project looped = empty_project();
    for (const auto& [id, upstream] : {std::pair{"a", "c"}, std::pair{"b", "a"}, std::pair{"c", "b"}}) {
        project::AudioTrack track = audio_track(id, {});
        track.mixer_input = project::MixerOutputInput{project::MixerOutputKind::Track, upstream};
        looped.model.tracks.push_back(std::move(track));
    }
    // Index 1 is "b", following the order of the loop above.
    std::get<project::AudioTrack>(looped.model.tracks[1]).clips = {
        audio_clip("clip", 0, 1, constant_clip(app_.scratch() / "clip.wav", kFramesPerBeat, 0.5f))};
    const std::string sent = json::to_compact_json(looped);
    const auto loaded = persistence::decode(sent, {});
    ASSERT_TRUE(loaded) << loaded.error();
    // Confirms the premise of the comparison below: the loader dropped the input of "b", and the
    // document as sent still has it.
    ASSERT_FALSE(std::get<project::AudioTrack>(loaded->project.model.tracks[1]).mixer_input);
    // A tail of zero keeps the files to the one beat. The check is an EXPECT because the lambda
    // returns a value, and gtest's ASSERT macros need a function returning void.
    const auto render = [&](const std::string& name, const std::string& document) {
        const std::string path = (app_.scratch() / name).string();
        const auto answer = app_.call("export_audio_mixdown", R"({"path":)" + testing::json_text(path) +
                                                                  R"(,"project":)" + document +
                                                                  R"(,"options":{"tailSeconds":0}})");
        EXPECT_TRUE(answer.resolved) << answer.json;
        return read_rendered(path);
    };
    const RenderedFile as_sent = render("sent.wav", sent);
    const RenderedFile as_loaded = render("loaded.wav", json::to_compact_json(loaded->project));
    // One document is repaired by the export and the other was repaired beforehand; equal samples
    // show that both took the same repair.
    EXPECT_EQ(as_sent.samples, as_loaded.samples);
    constexpr float centred = 0.70710677f; // a centred track plays at -3.01 dB
    // Each track adds 0.5 * 0.7071 = 0.3536, so three give about 1.0607. A loop broken elsewhere
    // would let fewer tracks sound, and a file clipped at 1.0 would fail as well.
    EXPECT_NEAR(as_sent.peak(0), 3 * 0.5f * centred, 1e-4f);
}

TEST_F(MixdownCommands, ASecondExportWhileOneRunsIsRefusedAndTheFirstFinishes) {
    const std::string path = (app_.scratch() / "mix.wav").string();
    // The gate holds this export in its first block, so the second call surely meets a running
    // one.
    auto first = start("export_audio_mixdown", mixdown_payload(path, true, R"({"tailSeconds":0})"));
    wait_for_the_gate();
    // This project has no gate, so if the command were wrongly accepted it would finish and fail
    // the check instead of hanging.
    EXPECT_EQ(app_.rejection("export_audio_mixdown", mixdown_payload((app_.scratch() / "second.wav").string())),
              "mixdown export is already running");
    open_the_gate();
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    const auto answer = first.get();
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.json, R"({"status":"completed","path":)" + testing::json_text(path) +
                               R"(,"totalFrames":24000,"sampleRate":48000})");
    EXPECT_FALSE(std::filesystem::exists(app_.scratch() / "second.wav"));
}

TEST_F(MixdownCommands, TheCancelCommandStopsTheExportAndNoFileIsLeft) {
    const std::string path = (app_.scratch() / "mix.wav").string();
    EXPECT_TRUE(app_.value("export_audio_mixdown_cancel").is_null()) << "nothing runs: nothing to cancel";
    // With 600 seconds of tail the render would be 28,824,000 frames long, so it does not complete
    // before the cancel is noticed.
    auto running = start("export_audio_mixdown", mixdown_payload(path, true, R"({"tailSeconds":600})"));
    wait_for_the_gate();
    // The answer comes while the render still stands at the gate, so cancelling only leaves a
    // request and does not wait for the export to end.
    EXPECT_TRUE(app_.value("export_audio_mixdown_cancel").is_null());
    // The render has to leave its block before it can act on the request.
    open_the_gate();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    const auto answer = running.get();
    ASSERT_TRUE(answer.resolved) << answer.json;
    // A cancelled export resolves with its own status and zero frames; it is not a rejection.
    EXPECT_EQ(answer.json, R"({"status":"cancelled","path":)" + testing::json_text(path) +
                               R"(,"totalFrames":0,"sampleRate":48000})");
    // Listing the whole folder also catches a partial file left under another name.
    EXPECT_EQ(folder_entries(app_.scratch()), std::vector<std::string>{"clip.wav"});
    // The next export runs.
    EXPECT_TRUE(app_.call("export_audio_mixdown", mixdown_payload(path)).resolved);
}

TEST_F(MixdownCommands, StemsAndBouncesAnswerTheirRecords) {
    const std::string dir = (app_.scratch() / "stems").string();
    // Options may also come as an array in field order: the 0 is the tail, which is why the
    // progress below counts 24000 frames and not 72000.
    const auto stems = app_.call("export_track_stems", R"({"dir":)" + testing::json_text(dir) + R"(,"project":)" +
                                                           project() + R"(,"options":[0]})");
    ASSERT_TRUE(stems.resolved) << stems.json;
    EXPECT_EQ(stems.json, R"({"status":"completed","dir":)" + testing::json_text(dir) +
                              R"(,"stems":[{"trackId":"t","trackName":"t","fileName":"01 t.wav"}],"sampleRate":48000})");
    const auto progress = events_.wait_for("mixdown:progress", 5s);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->payload,
              R"({"renderedFrames":0,"totalFrames":24000,"stemIndex":0,"stemCount":1,"stemName":"t"})");

    const json::Value bounce = app_.value(
        "bounce_clips_to_audio",
        R"({"project":)" + project() + R"(,"trackId":"t","clipIds":["c"],"startBeat":0,"endBeat":1,"clipName":"Hit"})");
    ASSERT_TRUE(bounce.is_object());
    EXPECT_EQ(bounce["status"], "completed");
    EXPECT_EQ(bounce["trackId"], "t");
    EXPECT_EQ(bounce["sampleRate"], 48000);
    const json::Value& clip = bounce["clip"];
    const std::string id = clip["id"].get<std::string>();
    ASSERT_TRUE(id.starts_with("clip-bounce-")) << id;
    // The stamp is not known in advance, so it is cut from the clip's id and then used to build
    // the expected file name. This also proves that id and file carry the same stamp.
    const std::string stamp = id.substr(std::string("clip-bounce-").size());
    EXPECT_EQ(clip, json::parse(R"({"id":)" + testing::json_text(id) +
                                R"(,"startBeat":0.0,"lengthBeats":1.0,"audioFile":{"source":"app","path":"bounces/bounce-)" +
                                stamp + R"(.wav"},"sourceOffsetSamples":0,"gainDb":0.0,"name":"Hit"})")
                        .value());
    // The clip's path is relative to the "audio" folder under the application's data. The file is
    // exactly one beat long: a bounce gets no tail here.
    EXPECT_EQ(read_rendered(app_.data() / "audio" / "bounces" / ("bounce-" + stamp + ".wav")).frames, kFramesPerBeat);
}

} // namespace
} // namespace korvanel::ui
