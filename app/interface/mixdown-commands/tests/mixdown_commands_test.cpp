// The export bodies over a real application handle and fake plug-ins: their
// arguments and answers as JSON, the files they leave, the progress events,
// the running flag in every outcome, and the bounce's clip and file names.
#include "export_rig.hpp"

#include "korvanel/mixdown_commands/export_context.hpp"
#include "korvanel/mixdown_commands/mixdown_export_options.hpp"
#include "korvanel/mixdown_commands/mixdown_results.hpp"

#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvanel::mixdown_commands {
namespace {

using namespace testing;
namespace json = daw::core::json;

// The error of an export, or nothing when it answered.
template <typename Result>
std::optional<std::string> error_of(const std::expected<Result, std::string>& result) {
    // The explicit optional gives both branches of the conditional one common type. The answer
    // itself is dropped, so a table row can hold an expected text, and an export that unexpectedly
    // succeeds shows up as an empty optional that matches none of them.
    return result ? std::nullopt : std::optional<std::string>(result.error());
}

// The keys of an object (the parsed tree holds them in byte order).
std::vector<std::string> keys_of(const json::Value& object) {
    // Comparing the full key list also catches keys that should not be there, which looking up
    // single fields would miss. Because the order is by bytes, "stemCount" comes before
    // "stemIndex" whatever order the payload was written in.
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Runs each text through the parser and then the typed reader, and compares either the options
// read or the exact refusal text. A change of wording in the reader therefore fails here.
TEST(MixdownExportOptions, ReadAsObjectOrArrayWithTheReadersTexts) {
    using Range = MixdownRangePayload;
    struct Case {
        const char* text;
        std::optional<MixdownExportOptions> read; // none: refused with `error`
        const char* error = "";
    };
    // In array form the position decides the field: tail, path, range. [0.5, null, [1, 2]] gives a
    // tail of 0.5, no path and beats 1 to 2. The outer array may stop early, as [0.5] shows, but a
    // range needs exactly two elements, so [1] and [1, 2, 3] are both refused. Unknown keys such
    // as "other" are skipped, and null counts as absent.
    const Case cases[] = {
        {"{}", MixdownExportOptions{}},
        {R"({"tailSeconds": 2, "projectPath": "/p.json", "range": {"startBeat": 1, "endBeat": 3.5}, "other": 1})",
         MixdownExportOptions{2.0, "/p.json", Range{1.0, 3.5}}},
        {R"({"tailSeconds": null, "projectPath": null, "range": null})", MixdownExportOptions{}},
        {R"({"range": [4, 8]})", MixdownExportOptions{std::nullopt, std::nullopt, Range{4.0, 8.0}}},
        {R"([0.5, null, [1, 2]])", MixdownExportOptions{0.5, std::nullopt, Range{1.0, 2.0}}},
        {R"([0.5])", MixdownExportOptions{0.5, std::nullopt, std::nullopt}},
        {R"([0.5, null, null, 1])", std::nullopt, "invalid length 4, expected fewer elements in array"},
        {R"({"range": [1, 2, 3]})", std::nullopt, "invalid length 3, expected fewer elements in array"},
        {R"({"range": [1]})", std::nullopt, "invalid length 1, expected struct MixdownRangePayload with 2 elements"},
        {R"({"range": {"startBeat": 1}})", std::nullopt, "missing field `endBeat`"},
        {R"({"tailSeconds": 1, "tailSeconds": 2})", std::nullopt, "duplicate field `tailSeconds`"},
        {R"({"range": {"startBeat": 1, "startBeat": 2, "endBeat": 3}})", std::nullopt, "duplicate field `startBeat`"},
        {R"({"tailSeconds": "long"})", std::nullopt, "invalid type: string \"long\", expected f64"},
        {R"("all")", std::nullopt, "invalid type: string \"all\", expected struct MixdownExportOptions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Repeated keys have to be refused while parsing, since a tree that kept one value per key
        // could no longer show that "tailSeconds" came twice.
        auto value = json::parse(c.text, {.duplicate_keys = json::DuplicateKeys::refuse});
        // A parse failure is folded into the reader's result type, so both stages are checked
        // through the same display() text below.
        auto read = value ? json::read<MixdownExportOptions>(*value, {json::ReadMode::argument})
                          : json::ReadResult<MixdownExportOptions>(std::unexpected(value.error()));
        // A row without expected options must fail. The continue keeps the loop from dereferencing
        // the empty optional further down.
        if (!c.read) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().display(), c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(*read, *c.read);
    }
}

// Compares the compact text itself rather than a parsed tree, because parsing would sort the keys
// and hide a change in their order.
TEST(MixdownResults, KeysComeInTheirOrderAndAbsentOnesAreLeftOut) {
    // The name stays unset, so the expected text has no "name" key, while the offset and gain
    // appear with their defaults of 0 and 0.0.
    project::AudioClip clip;
    clip.id = "clip-bounce-7";
    clip.start_beat = 8.0;
    clip.length_beats = 12.0;
    clip.audio_file = {"app", "bounces/bounce-7.wav", std::nullopt};
    // Beats keep a decimal point (8.0) and frame counts do not (72000). The cancelled bounce has
    // no "clip" key at all instead of a null, and the progress payload without stem values drops
    // its three stem keys the same way.
    const std::pair<std::string, std::string> cases[] = {
        {json::to_compact_json(MixdownResult{ExportStatus::Completed, "/m.wav", 72000, 48000}),
         R"({"status":"completed","path":"/m.wav","totalFrames":72000,"sampleRate":48000})"},
        {json::to_compact_json(StemsResult{ExportStatus::Cancelled, "/stems", {{"t1", "Lead", "01 Lead.wav"}}, 44100}),
         R"({"status":"cancelled","dir":"/stems","stems":[{"trackId":"t1","trackName":"Lead","fileName":"01 Lead.wav"}],"sampleRate":44100})"},
        {json::to_compact_json(BounceClipsResult{ExportStatus::Completed, "t1", clip, 48000}),
         R"({"status":"completed","trackId":"t1","clip":{"id":"clip-bounce-7","startBeat":8.0,"lengthBeats":12.0,)"
         R"("audioFile":{"source":"app","path":"bounces/bounce-7.wav"},"sourceOffsetSamples":0,"gainDb":0.0},"sampleRate":48000})"},
        {json::to_compact_json(BounceClipsResult{ExportStatus::Cancelled, "t1", std::nullopt, 48000}),
         R"({"status":"cancelled","trackId":"t1","sampleRate":48000})"},
        {json::to_compact_json(MixdownProgressPayload{0, 2500}), R"({"renderedFrames":0,"totalFrames":2500})"},
        {json::to_compact_json(MixdownProgressPayload{1024, 2500, 1, 3, "Bass"}),
         R"({"renderedFrames":1024,"totalFrames":2500,"stemIndex":1,"stemCount":3,"stemName":"Bass"})"},
    };
    for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

class MixdownCommandsTest : public ::testing::Test {
protected:
    // Composes the path without creating anything, so a test that needs the folder beforehand has
    // to make it.
    fs::path out(const std::string& name) const { return rig_.folder.path() / "out" / name; }

    // GoogleTest builds a new fixture for each test, so flags, engine, registered plug-ins and
    // files do not carry over from one test to the next.
    ExportRig rig_;
};

// Renders the same project with different options and checks that the answer, the file on disk and
// the progress events agree on one frame count.
TEST_F(MixdownCommandsTest, AMixdownRendersTheWholeContentWithItsTailAndReportsProgress) {
    const project::Project p = rig_.one_clip();
    struct Case {
        std::optional<MixdownExportOptions> options;
        std::uint64_t frames;
    };
    // A beat is 24000 frames at 48000 Hz, half a second. The default is thus 24000 + 48000 = 72000
    // frames, and beats 0.5 to 1 without a tail give 12000. An explicit 0.0 differs from an absent
    // tail, which falls back to one second.
    const Case cases[] = {
        {std::nullopt, kFramesPerBeat + kRate},                         // a second of tail by default
        {MixdownExportOptions{}, kFramesPerBeat + kRate},               // also when tailSeconds is null
        {MixdownExportOptions{0.0, std::nullopt, std::nullopt}, kFramesPerBeat}, // 0 is no tail
        {MixdownExportOptions{0.0, std::nullopt, MixdownRangePayload{0.5, 1}}, kFramesPerBeat / 2},
    };
    for (const Case& c : cases) {
        // The path is the same for all cases, so from the second one on the export also has to
        // replace an existing file.
        const fs::path path = out("mix.wav");
        auto result = export_audio_mixdown(rig_.services(), path.string(), p, c.options);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(json::to_compact_json(*result),
                  json::to_compact_json(MixdownResult{ExportStatus::Completed, path.string(), c.frames, kRate}));
        const RenderedFile file = read_rendered(path);
        EXPECT_EQ(file.frames, c.frames);
        EXPECT_EQ(file.rate, static_cast<int>(kRate));
        EXPECT_FALSE(rig_.state.running()->load());
        const auto progress = rig_.progress();
        // With at least two payloads, the opening report of zero frames and the closing one of the
        // full count are separate events. It is an assertion because front() and back() need a
        // filled list.
        ASSERT_GE(progress.size(), 2u);
        // The total is this case's own, so the check depends on payloads of earlier cases no
        // longer being in the list.
        EXPECT_EQ(progress.front(), json::parse(R"({"renderedFrames":0,"totalFrames":)" + std::to_string(c.frames) + "}").value());
        EXPECT_EQ(progress.back()["renderedFrames"], c.frames);
        // The stem keys must be absent from a plain mixdown's payloads, not present as null.
        for (const json::Value& payload : progress) {
            EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"renderedFrames", "totalFrames"}));
        }
    }
}

// A relative path is refused before the running flag is looked at, so it
// neither waits for nor disturbs an export under way.
TEST_F(MixdownCommandsTest, RelativeExportPathsAreRefusedFirst) {
    const project::Project p = rig_.one_clip();
    // The held value keeps the running flag up for the rest of the test. If an export looked at
    // the flag first, it would answer "mixdown export is already running" instead of the path
    // error.
    auto held = begin_export(rig_.app, rig_.state, rig_.engine, rig_.plugins, {});
    ASSERT_TRUE(held);
    // Raised by hand so that the check at the end notices a refused export that resets it.
    rig_.state.cancel()->store(true);
    // The empty path counts as relative too, and its error text simply ends after the colon and
    // space.
    for (const std::string path : {"mix.wav", "", "./out/mix.wav", "../mix.wav"}) {
        auto mixdown = export_audio_mixdown(rig_.services(), path, p, std::nullopt);
        ASSERT_FALSE(mixdown) << path;
        EXPECT_EQ(mixdown.error(), "export path must be absolute: " + path);
        auto stems = export_track_stems(rig_.services(), path, p, std::nullopt);
        ASSERT_FALSE(stems) << path;
        EXPECT_EQ(stems.error(), "export path must be absolute: " + path);
    }
    EXPECT_TRUE(rig_.state.running()->load());
    EXPECT_TRUE(rig_.state.cancel()->load());
}

// Covers refusal while another export is held, errors found before rendering, exceptions out of
// the worker, and finally a success, with the running flag checked along the way.
TEST_F(MixdownCommandsTest, OneExportAtATimeAndTheFlagFallsBackInEveryOutcome) {
    const project::Project p = rig_.one_clip();
    {
        // The inner block bounds the life of the held export: leaving it is what lowers the
        // running flag, as the check right after the block confirms.
        auto held = begin_export(rig_.app, rig_.state, rig_.engine, rig_.plugins, {});
        ASSERT_TRUE(held);
        rig_.state.cancel()->store(true);
        auto second = export_audio_mixdown(rig_.services(), out("mix.wav").string(), p, std::nullopt);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "mixdown export is already running");
        auto bounce = bounce_clips_to_audio(rig_.services(), {p, "t", {"c"}, 0, 1});
        ASSERT_FALSE(bounce);
        EXPECT_EQ(bounce.error(), "mixdown export is already running");
        EXPECT_TRUE(rig_.state.cancel()->load()) << "the refused export leaves the running one's cancel alone";
    }
    EXPECT_FALSE(rig_.state.running()->load());

    // A render error, and a render that ends by an exception.
    rig_.host->add("/throws.vst3", []() -> std::unique_ptr<daw::plugin_api::PluginInstance> {
        throw std::runtime_error("boom");
    });
    // A copy, so that the untouched project remains for the last bounce row and the closing
    // export.
    project::Project throwing = p;
    std::get<project::AudioTrack>(throwing.model.tracks[0]).effects.push_back(plugin_slot("x", "/throws.vst3"));
    const std::string dir = out("stems").string();
    // The exports run while this table is being filled, and a braced list is evaluated from first
    // to last. Each row therefore needs the one before it to have dropped the flag; otherwise its
    // error would be "mixdown export is already running".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {error_of(export_audio_mixdown(rig_.services(), out("mix.wav").string(), empty_project(), std::nullopt)),
         "project has no clips to render"},
        {error_of(export_audio_mixdown(rig_.services(), out("mix.wav").string(), throwing, std::nullopt)),
         "mixdown worker failed: boom"},
        {error_of(export_track_stems(rig_.services(), dir, throwing, std::nullopt)), "stems worker failed: boom"},
        {error_of(bounce_clips_to_audio(rig_.services(), {throwing, "t", {"c"}, 0, 1})), "bounce worker failed: boom"},
        {error_of(bounce_clips_to_audio(rig_.services(), {p, "t", {}, 0, 1})), "no clips selected for bounce"},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(error, expected);
    EXPECT_FALSE(rig_.state.running()->load());
    // Two mixdowns to this path have failed by now, and neither may leave a partial file behind.
    EXPECT_FALSE(fs::exists(out("mix.wav")));
    EXPECT_EQ(folder_entries(rig_.data() / "audio" / "bounces"), std::vector<std::string>{})
        << "a bounce that did not complete leaves no file";
    // A full export after all the failures shows that the state is still usable, beyond the flag
    // merely reading false.
    ASSERT_TRUE(export_audio_mixdown(rig_.services(), out("mix.wav").string(), p, std::nullopt));
}

// A cancel sent while idle must not stick, or it could hit an export that the user starts later.
TEST_F(MixdownCommandsTest, TheCancelCommandOnlyActsWhileAnExportRuns) {
    export_audio_mixdown_cancel(rig_.state);
    EXPECT_FALSE(rig_.state.cancel()->load());
    auto held = begin_export(rig_.app, rig_.state, rig_.engine, rig_.plugins, {});
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->cancel->load());
    // The request goes in through the shared state and is read through the held export, which
    // shows that both refer to the same cancel flag.
    export_audio_mixdown_cancel(rig_.state);
    EXPECT_TRUE(held->cancel->load());
}

// After the exit began, an export that starts is cancelled at once: it
// answers "cancelled" and leaves the old file.
TEST_F(MixdownCommandsTest, AfterTheExitBeganEveryExportIsCancelled) {
    const fs::path path = out("mix.wav");
    // The old file is written before the export runs, so its folder has to be made here.
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before the export begins.
    std::ofstream(path, std::ios::binary) << "the mix of yesterday";
    // Called while nothing is running. Unlike the cancel command, which does nothing when idle,
    // this request has to reach exports that start later.
    rig_.state.cancel_for_exit();
    auto result = export_audio_mixdown(rig_.services(), path.string(), rig_.one_clip(), std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(json::to_compact_json(*result),
              R"({"status":"cancelled","path":")" + path.string() + R"(","totalFrames":0,"sampleRate":48000})");
    EXPECT_EQ(file_bytes(path), "the mix of yesterday");
    // The old mix must be the only entry, so a cancelled export may not leave a temporary file
    // beside it either.
    EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"mix.wav"});
    EXPECT_FALSE(rig_.state.running()->load());
}

// Puts a running 44100 Hz engine in place and a clip named by the "app" source, then checks that
// the export takes its rate from the one and its audio folder from the application handle.
TEST_F(MixdownCommandsTest, TheRateIsTheRunningEnginesAndTheRootsTheApplications) {
    // A clip named relative to the application audio folder.
    fs::create_directories(rig_.data() / "audio");
    constant_clip(rig_.data() / "audio" / "app.wav", kFramesPerBeat, 0.5f);
    project::Project p = rig_.one_clip();
    std::get<project::AudioTrack>(p.model.tracks[0]).clips[0].audio_file = {"app", "app.wav", std::nullopt};
    // The engine has to be stored before the export starts; without one, the other tests here
    // render at 48000 Hz.
    audio_engine::store_started_engine(
        rig_.engine,
        audio_engine::testing::start_fake_engine(audio_engine::testing::fake_backend_with_output(44100), 44100));
    auto result = export_audio_mixdown(rig_.services(), out("mix.wav").string(), p, MixdownExportOptions{0.0, {}, {}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->sample_rate, 44100u);
    const RenderedFile file = read_rendered(out("mix.wav"));
    EXPECT_EQ(file.rate, 44100);
    // One beat lasts half a second, so 0.5 * 44100 = 22050 frames, where 48000 Hz would give
    // 24000.
    EXPECT_EQ(file.frames, 22050u);
    // The source is a constant 0.5, so a clear level shows that "app.wav" was found under the
    // audio folder and was really mixed.
    EXPECT_GT(file.peak(0), 0.3f);
    (void)rig_.engine.take_engine();
}

TEST_F(MixdownCommandsTest, StemsAnswerEachFileAndReportProgressPerStem) {
    project::Project p = rig_.one_clip();
    project::MidiTrack midi;
    midi.id = "m";
    midi.clips.push_back({.id = "mc", .start_beat = 0.0, .length_beats = 1.0});
    // Inserting at the front moves the audio track to index 1, which is why the rename below uses
    // that index; std::get would throw on the MIDI track.
    p.model.tracks.insert(p.model.tracks.begin(), midi);
    std::get<project::AudioTrack>(p.model.tracks[1]).name = "Lead: A/B?";
    const std::string dir = out("stems").string();
    auto result = export_track_stems(rig_.services(), dir, p, MixdownExportOptions{0.0, {}, {}});
    ASSERT_TRUE(result) << result.error();
    // The MIDI track gives no stem and takes no number, so the audio track is still "01" although
    // it is second in the project. Colon, slash and question mark each become an underscore in the
    // file name, while "trackName" keeps the original text.
    EXPECT_EQ(json::to_compact_json(*result),
              R"({"status":"completed","dir":")" + dir +
                  R"(","stems":[{"trackId":"t","trackName":"Lead: A/B?","fileName":"01 Lead_ A_B_.wav"}],"sampleRate":48000})");
    EXPECT_EQ(read_rendered(fs::path(dir) / "01 Lead_ A_B_.wav").frames, kFramesPerBeat);
    const auto progress = rig_.progress();
    ASSERT_EQ(progress.size(), 2u);
    // "stemIndex" counts from 0, whereas the number in the file name counts from 1.
    EXPECT_EQ(progress[0], json::parse(R"({"renderedFrames":0,"totalFrames":24000,"stemIndex":0,"stemCount":1,)"
                                       R"("stemName":"Lead: A/B?"})")
                               .value());
    EXPECT_EQ(keys_of(progress[1]),
              (std::vector<std::string>{"renderedFrames", "stemCount", "stemIndex", "stemName", "totalFrames"}));
}

class BounceCommandTest : public MixdownCommandsTest {
protected:
    // Instrument track "keys" (a constant tone) with a phrase from beat 8 to 16,
    // and audio track "t" with clip "c" (0.5 from beat 0 for a beat).
    project::Project two_tracks() {
        // The plug-in fills its whole output with 0.25 in each block and ignores notes, so the
        // phrase needs none and the tail is as loud as the range.
        rig_.host->add("/tone.vst3", [] {
            return FakePlugin::make({.name = "Tone", .process = [](daw::plugin_api::PluginProcessBlock& block) {
                                         for (float& sample : block.audio_output().samples()) sample = 0.25f;
                                         return std::expected<void, daw::plugin_api::PluginProcessError>{};
                                     }});
        });
        project::Project p = rig_.one_clip();
        project::InstrumentTrack keys;
        keys.id = "keys";
        keys.name = "Keys";
        keys.instrument = plugin_slot("tone", "/tone.vst3");
        keys.clips.push_back({.id = "phrase", .start_beat = 8.0, .length_beats = 8.0});
        // Appended after the audio track, so that track keeps index 0.
        p.model.tracks.push_back(keys);
        return p;
    }
    std::string bounces() const { return (rig_.data() / "audio" / "bounces").string(); }
};

// Checks that the clip's length in beats and the file's length in frames both include the tail,
// and that the id and the file name carry the same stamp.
TEST_F(BounceCommandTest, TheClipCoversTheRangeAndTheTailAndItsFileIsNamedByTheStamp) {
    const project::Project p = two_tracks();
    struct Case {
        const char* name;
        BounceClipsArguments arguments;
        double length_beats;
        std::uint64_t frames;
    };
    // The instrument row covers 8 beats, or 4 s, plus the default 2 s: 6 * 48000 = 288000 frames,
    // or 12 beats. An audio track gets no tail by default. A tail of 90 s is cut to 60 s, which is
    // 120 beats, so the one-beat range becomes 121 beats. An explicit 0 switches the instrument's
    // default off.
    const Case cases[] = {
        {"instrument, 2 s of tail", {p, "keys", {"phrase"}, 8, 16, "Keys bounce"}, 12.0, 6 * kRate},
        {"audio, no tail", {p, "t", {"c"}, 0, 1}, 1.0, kFramesPerBeat},
        {"tail clamped to 60 s", {p, "t", {"c"}, 0, 1, std::nullopt, std::nullopt, 90.0}, 121.0, kFramesPerBeat + 60 * kRate},
        {"tail 0 on an instrument", {p, "keys", {"phrase"}, 8, 16, std::nullopt, std::nullopt, 0.0}, 8.0, 4 * kRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moving the stamp gives each case a name of its own; with a repeated stamp the later
        // bounces would get a numbered suffix.
        rig_.stamp += 1000;
        const std::string stamp = std::to_string(rig_.stamp);
        auto result = bounce_clips_to_audio(rig_.services(), c.arguments);
        ASSERT_TRUE(result) << result.error();
        project::AudioClip clip;
        clip.id = "clip-bounce-" + stamp;
        clip.start_beat = c.arguments.start_beat;
        clip.length_beats = c.length_beats;
        clip.audio_file = {"app", "bounces/bounce-" + stamp + ".wav", std::nullopt};
        clip.name = c.arguments.clip_name;
        EXPECT_EQ(json::to_compact_json(*result),
                  json::to_compact_json(BounceClipsResult{ExportStatus::Completed, c.arguments.track_id, clip, kRate}));
        // The answered path is relative to the application audio folder, so that folder has to be
        // put in front to open the file.
        const RenderedFile file = read_rendered(rig_.data() / "audio" / clip.audio_file.path);
        EXPECT_EQ(file.frames, c.frames);
        // The bound lies below both sources, 0.25 from the tone and 0.5 from the clip, so one
        // check serves all rows.
        EXPECT_GT(file.peak(0), 0.2f);
        EXPECT_TRUE(rig_.progress().empty()) << "a bounce reports no progress";
    }
}

// The rig's stamp stays put between the two calls, so the second bounce meets a name already taken
// and adds "-1" to both its id and its file name.
TEST_F(BounceCommandTest, TwoBouncesInOneMillisecondWriteTwoFiles) {
    const project::Project p = rig_.one_clip();
    auto first = bounce_clips_to_audio(rig_.services(), {p, "t", {"c"}, 0, 1});
    // Half the range of the first, so the frame counts at the end (24000 and 12000) tell the files
    // apart and show that the first was not overwritten.
    auto second = bounce_clips_to_audio(rig_.services(), {p, "t", {"c"}, 0, 0.5});
    ASSERT_TRUE(first && second);
    const std::string stamp = std::to_string(rig_.stamp);
    EXPECT_EQ(first->clip->id, "clip-bounce-" + stamp);
    EXPECT_EQ(first->clip->audio_file.path, "bounces/bounce-" + stamp + ".wav");
    EXPECT_EQ(second->clip->id, "clip-bounce-" + stamp + "-1");
    EXPECT_EQ(second->clip->audio_file.path, "bounces/bounce-" + stamp + "-1.wav");
    EXPECT_EQ(read_rendered(rig_.data() / "audio" / first->clip->audio_file.path).frames, kFramesPerBeat);
    EXPECT_EQ(read_rendered(rig_.data() / "audio" / second->clip->audio_file.path).frames, kFramesPerBeat / 2);
}

// A slip of a digit in the range end: refused with the length before the
// bounce's file is reserved, so not even an empty file is made.
TEST_F(BounceCommandTest, ABounceLongerThanADayIsRefusedBeforeItsFileIsReserved) {
    // 1e12 beats at half a second each are 5e11 s, far above the limit of 86400 s.
    auto result = bounce_clips_to_audio(rig_.services(), {rig_.one_clip(), "t", {"c"}, 0, 1e12});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "render length 5e+11 s exceeds the longest render of 86400 s (24 hours)");
    // Not even the folder may exist, which is a stricter check than finding it empty.
    EXPECT_FALSE(std::filesystem::exists(bounces()));
}

// A plain test rather than the fixture, because the application handle has to come from a builder
// of its own whose folders all failed to resolve.
TEST(BounceCommand, WithoutAnApplicationAudioFolderItIsRefusedAndTheFlagFalls) {
    ExportRig rig;
    // The lambda is called on the spot, so the settings are complete before the builder receives
    // them.
    shell::AppBuilder no_data{[] {
        shell::AppSettings settings;
        settings.folders = shell::AppFolders{std::unexpected(std::string("no home")), std::unexpected(std::string("-")),
                                             std::unexpected(std::string("-"))};
        return settings;
    }()};
    // Only the handle is replaced; state, engine and plug-ins stay the rig's, so the flag checked
    // at the end is the one this bounce used.
    ExportServices services{no_data.handle(), rig.state, rig.engine, rig.plugins};
    auto result = bounce_clips_to_audio(services, {rig.one_clip(), "t", {"c"}, 0, 1});
    ASSERT_FALSE(result);
    // The answer is a fixed text, and the folder's own error, "no home", does not appear in it.
    EXPECT_EQ(result.error(), "app audio dir unavailable");
    EXPECT_FALSE(rig.state.running()->load());
}

} // namespace
} // namespace korvanel::mixdown_commands
