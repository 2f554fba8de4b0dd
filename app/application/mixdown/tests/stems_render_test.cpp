// One file per audio and instrument track: names, the fixed range, what of
// the mix a stem keeps, progress, and what a cancel or a failure part-way
// leaves in the folder.
#include "mixdown_rig.hpp"

#include "korvanel/mixdown/stems_render.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace korvanel::mixdown {
namespace {

using namespace testing;

// Exercises the stem export end to end by rendering small projects whose audio clips hold one
// constant value, then reading the written WAV files back. The fixture owns a temporary folder, a
// fake plug-in host and a cancel flag, and its stems() helper hands them to render_stems_to_wavs.
// A test builds a project, prepares the output folder if it needs old files there, exports, and
// compares the outcome with what the folder holds. Constant clips make an expected sample a plain
// product of gains, which is why the centre pan factor is needed here. The naming rules are
// checked separately, without rendering.
constexpr float kStemCentre = 0.70710677f; // the track pan law at the centre

TEST(StemNames, ReservedAndControlCharactersBecomeUnderscoresAndTheEndsAreTrimmed) {
    // Replacement is one underscore per character, not per byte: the two bytes of U+0085 give a
    // single one. White space is trimmed before dots and not again afterwards, so ". x ." loses
    // its dots but keeps the spaces they enclosed, while "  ..  " shrinks to ".." and then to
    // nothing, which yields "Track".
    const std::pair<std::string, std::string> cases[] = {
        {"Lead: A/B?", "Lead_ A_B_"},
        {"  ..  ", "Track"},
        {"...", "Track"},
        {"", "Track"},
        {". x .", " x "},
        {"a\tb", "a_b"},
        {" Bass ", "Bass"},
        {"\"*<>|\\", "______"},
        {"x\x7Fy", "x_y"},
        {"x\xC2\x85y", "x_y"},             // U+0085, a C1 control
        {"\xC2\xA0Pad\xC2\xA0", "Pad"},    // no-break spaces are white space
        {"Chœur 日本", "Chœur 日本"},
        {"bad \xFF byte", "bad \xFF byte"}, // not UTF-8: kept as it is
    };
    for (const auto& [name, sanitised] : cases) EXPECT_EQ(sanitize_stem_name(name), sanitised) << name;
    // The number is padded to two digits and simply grows past 99; the name after it goes through
    // the same sanitising, fallback included.
    EXPECT_EQ(stem_file_name(1, "Lead: A/B?"), "01 Lead_ A_B_.wav");
    EXPECT_EQ(stem_file_name(12, "..."), "12 Track.wav");
    EXPECT_EQ(stem_file_name(100, "Keys"), "100 Keys.wav");
}

class StemsRenderTest : public ::testing::Test {
protected:
    fs::path constant(const std::string& name, float value, std::uint64_t frames = kFramesPerBeat) {
        return constant_clip(folder_.path() / name, frames, value);
    }
    // A MIDI track, then audio track "a" (0.5 for beat 0) and audio track "b" (0.25 for beat 1).
    project::Project two_tracks() {
        project::Project p = empty_project();
        project::MidiTrack midi;
        midi.id = "m";
        midi.name = "Notes";
        // The longest clip in the project sits on a track that gets no stem, so the three-beat
        // length of the stems can only come from the whole project.
        midi.clips.push_back({.id = "mc", .start_beat = 0.0, .length_beats = 3.0});
        p.model.tracks.push_back(midi);
        project::AudioTrack a = audio_track("a", {audio_clip("ca", 0, 1, constant("a.wav", 0.5f))});
        // Reserved characters here let the tests tell the track's own name, as reported, from the
        // sanitised one in the file name.
        a.name = "Lead: A/B?";
        p.model.tracks.push_back(a);
        p.model.tracks.push_back(audio_track("b", {audio_clip("cb", 1, 1, constant("b.wav", 0.25f))}));
        return p;
    }
    std::expected<StemsOutcome, std::string> stems(const project::Project& p, const StemProgress& progress = {},
                                                   OfflineRenderOptions options = {}) {
        ManualRenderClock clock;
        // The flag goes in by reference, so a progress callback can set cancel_ while the export
        // is running.
        return render_stems_to_wavs(p, host_, {}, kRate, options, out_, cancel_, progress, clock);
    }

    daw::testing::TemporaryFolder folder_{"stems"};
    // Neither level exists at the start, so the export has to create both. The initialiser reads
    // folder_, which must therefore stay declared above it.
    fs::path out_ = folder_.path() / "stems" / "deep";
    FakePluginHost host_;
    std::atomic<bool> cancel_{false};
};

TEST_F(StemsRenderTest, EachTrackAloneOverTheWholeProjectWithItsProgress) {
    project::Project p = two_tracks();
    // The master's own effects are no part of a stem.
    host_.add_gain("/double.vst3", 2.0f);
    // Were this gain applied, the first stem would read about 0.707 instead of the 0.354 expected
    // below.
    p.model.master_bus.effects.push_back(plugin_slot("double", "/double.vst3"));
    std::vector<std::tuple<std::size_t, std::size_t, std::string, std::uint64_t, std::uint64_t>> reports;
    auto outcome = stems(p, [&](std::size_t index, std::size_t count, const std::string& name, std::uint64_t done,
                                std::uint64_t total) { reports.emplace_back(index, count, name, done, total); });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, MixdownOutcome::Status::Completed);
    // Numbers count exported tracks, not positions in the project: "a" is second in the track list
    // after the MIDI track, yet its file starts with 01.
    EXPECT_EQ(outcome->stems, (std::vector<StemFile>{{"a", "Lead: A/B?", "01 Lead_ A_B_.wav"}, {"b", "b", "02 b.wav"}}));
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"01 Lead_ A_B_.wav", "02 b.wav"}));

    // Both cover 0 to the end of the whole project (the MIDI clip's, beat 3).
    const RenderedFile a = read_rendered(out_ / "01 Lead_ A_B_.wav");
    const RenderedFile b = read_rendered(out_ / "02 b.wav");
    ASSERT_EQ(a.frames, 3 * kFramesPerBeat);
    ASSERT_EQ(b.frames, 3 * kFramesPerBeat);
    EXPECT_NEAR(a.left(10), 0.5f * kStemCentre, 1e-5f);
    EXPECT_EQ(a.left(kFramesPerBeat + 10), 0.0f);
    // The silence before beat 1 is kept, so stems line up when they are all placed at the same
    // start.
    EXPECT_EQ(b.first_sound(), kFramesPerBeat);
    EXPECT_NEAR(b.peak(0), 0.25f * kStemCentre, 1e-5f);

    using Report = std::tuple<std::size_t, std::size_t, std::string, std::uint64_t, std::uint64_t>;
    const std::uint64_t total = 3 * kFramesPerBeat;
    // Each stem reports once at zero and once at its total; the index starts at 0 and the count of
    // 2 leaves out the MIDI track.
    EXPECT_EQ(reports, (std::vector<Report>{{0, 2, "Lead: A/B?", 0, total},
                                            {0, 2, "Lead: A/B?", total, total},
                                            {1, 2, "b", 0, total},
                                            {1, 2, "b", total, total}}));
}

TEST_F(StemsRenderTest, AStemKeepsItsFolderAndItsSendsIntoTheReturns) {
    host_.add_gain("/double.vst3", 2.0f);
    project::Project p = empty_project();
    project::AudioTrack t = audio_track("t", {audio_clip("c", 0, 1, constant("c.wav", 0.5f))});
    t.folder_bus_id = "group";
    t.sends.push_back({"fx", 0.0F, true});
    p.model.tracks.push_back(t);
    project::FolderBusTrack folder = folder_bus("group");
    folder.gain_db = -6.0F;
    p.model.folder_buses.push_back(folder);
    project::BusTrack fx = return_bus("fx", 0);
    fx.effects.push_back(plugin_slot("double", "/double.vst3"));
    p.model.return_buses.push_back(fx);

    ASSERT_TRUE(stems(p));
    const RenderedFile stem = read_rendered(out_ / "01 t.wav");
    // Through the folder at -6 dB, plus the post-fader send doubled on the return.
    const float track = 0.5f * kStemCentre;
    // With track = 0.35355 the folder path gives 0.1772 and the return 0.7071, together 0.8843.
    // The send is taken ahead of the folder's gain; behind it, the return would give only 0.3544.
    EXPECT_NEAR(stem.left(10), track * 0.501187f + 2.0f * track, 1e-4f);
}

TEST_F(StemsRenderTest, RefusalsComeInOrder) {
    project::Project midi_only = empty_project();
    project::MidiTrack m;
    m.id = "m";
    m.clips.push_back({.id = "mc", .start_beat = 0.0, .length_beats = 1.0});
    midi_only.model.tracks.push_back(m);
    const fs::path blocker = folder_.path() / "file";
    // The temporary stream closes at the end of this statement, leaving a regular file where the
    // last case needs a parent folder, so creating "stems" below it must fail.
    std::ofstream(blocker) << "not a folder";
    struct Case {
        const char* name;
        project::Project project;
        fs::path folder;
        std::string expected; // a prefix
        OfflineRenderOptions options = {};
    };
    const Case cases[] = {
        {"no content", empty_project(), out_, "project has no clips to render"},
        {"only MIDI tracks", midi_only, out_, "project has no audio/instrument tracks to export"},
        // Before the folder is made.
        {"longer than a day", two_tracks(), out_, "render length 5e+11 s exceeds the longest render", {{{0, 1e12}}}},
        {"folder under a file", two_tracks(), blocker / "stems", "create stems dir " + (blocker / "stems").string() + ": "},
    };
    for (const Case& c : cases) {
        ManualRenderClock clock;
        auto outcome = render_stems_to_wavs(c.project, host_, {}, kRate, c.options, c.folder, cancel_, {}, clock);
        ASSERT_FALSE(outcome) << c.name;
        // Only the start is compared, because the folder error goes on with further text after the
        // colon.
        EXPECT_TRUE(outcome.error().starts_with(c.expected)) << c.name << ": " << outcome.error();
    }
    // The first three cases name this folder, so its absence shows that they were refused before
    // anything was created.
    EXPECT_FALSE(fs::exists(out_));
}

// A cancel during the third of five stems: two are listed, the third name
// keeps what it held, and neither it nor a temporary file is left new.
TEST_F(StemsRenderTest, ACancelDuringTheThirdStemKeepsTheFirstTwoAndTheOldThird) {
    project::Project p = empty_project();
    for (int i = 0; i < 5; ++i) {
        const std::string id = "t" + std::to_string(i);
        p.model.tracks.push_back(audio_track(id, {audio_clip(id, 0, 4, constant(id + ".wav", 0.5f, 4 * kFramesPerBeat))}));
    }
    fs::create_directories(out_);
    std::ofstream(out_ / "03 t2.wav", std::ios::binary) << "the third stem of yesterday";
    auto outcome = stems(p, [&](std::size_t index, std::size_t, const std::string&, std::uint64_t done, std::uint64_t) {
        // Index 2 is the third stem, and done == 0 is its opening report, so the cancel arrives
        // after two stems are complete.
        if (index == 2 && done == 0) cancel_.store(true);
    });
    // A cancel is a successful result with its own status, not an error, which is how the finished
    // stems can still be listed.
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, MixdownOutcome::Status::Cancelled);
    EXPECT_EQ(outcome->stems, (std::vector<StemFile>{{"t0", "t0", "01 t0.wav"}, {"t1", "t1", "02 t1.wav"}}));
    EXPECT_EQ(file_bytes(out_ / "03 t2.wav"), "the third stem of yesterday");
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"01 t0.wav", "02 t1.wav", "03 t2.wav"}));
}

// A stem whose clip cannot be read ends the export with its text; the stem
// before stays, written through the symbolic link at its name (the link kept).
TEST_F(StemsRenderTest, AFailurePartWayKeepsTheEarlierStemsWrittenThroughALink) {
    project::Project p = two_tracks();
    // Index 2 is track "b", as the MIDI track is at 0; std::get would throw if that entry held
    // another kind of track.
    std::get<project::AudioTrack>(p.model.tracks[2]).clips[0].audio_file.path = (folder_.path() / "gone.wav").string();
    fs::create_directories(out_);
    const fs::path outside = folder_.path() / "outside.wav";
    std::ofstream(outside, std::ios::binary) << "someone else's file";
    fs::create_symlink(outside, out_ / "01 Lead_ A_B_.wav");
    std::ofstream(out_ / "02 b.wav", std::ios::binary) << "the second stem of yesterday";

    auto outcome = stems(p);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("load audio clip cb (")) << outcome.error();
    EXPECT_TRUE(fs::is_symlink(out_ / "01 Lead_ A_B_.wav"));
    // The full rendered length at the link's target proves that the old text there was replaced,
    // not the link.
    EXPECT_EQ(read_rendered(outside).frames, 3 * kFramesPerBeat);
    EXPECT_EQ(file_bytes(out_ / "02 b.wav"), "the second stem of yesterday");
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"01 Lead_ A_B_.wav", "02 b.wav"}));
}

TEST_F(StemsRenderTest, ARangeGivenIsTheRangeOfEveryStem) {
    const project::Project p = two_tracks();
    auto outcome = stems(p, {}, {{{0.5, 1.5}}, 0.5, 0.0});
    ASSERT_TRUE(outcome) << outcome.error();
    for (const char* name : {"01 Lead_ A_B_.wav", "02 b.wav"}) {
        // The range of beats 0.5 to 1.5 gives one beat of frames, and the 0.5 that follows it adds
        // half a second, kRate / 2, to each stem.
        EXPECT_EQ(read_rendered(out_ / name).frames, kFramesPerBeat + kRate / 2) << name;
    }
    // Clip "b" starts at beat 1, half a beat after the range does, so positions in the file count
    // from the start of the range.
    EXPECT_EQ(read_rendered(out_ / "02 b.wav").first_sound(), kFramesPerBeat / 2);
}

} // namespace
} // namespace korvanel::mixdown
