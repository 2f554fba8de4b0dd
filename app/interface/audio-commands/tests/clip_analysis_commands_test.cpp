/*
 * Runs the peak, transient and reverse commands on small stereo WAV files and checks their
 * results, their error texts and what they leave on disk. The fixture writes take.wav, a ramp
 * whose sample values give away their frame number, into a temporary app folder; the commands
 * reach it through `services` and take their rate from `state`. Files a reversal writes are read
 * back by sox and libsndfile, so the command's own code does not vouch for itself. Two tests
 * without the fixture cover the region arithmetic and the reading of arguments from JSON.
 */
#include "korvanel/audio_commands/clip_analysis_commands.hpp"

#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "daw/core/json_parse.hpp"
#include "daw/testing/file_size_limit_child.hpp"
#include "daw/testing/sox_frame_count.hpp"
#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

namespace korvanel::audio_commands {
namespace {

using daw::audio_graph::testing::TempFolder;

// A tenth of a second at 48000 Hz. The ramp ends at 4799 / 10000, so the 0.9 click stays the
// loudest sample of the file.
constexpr std::uint64_t kClipFileFrames = 4800;
// The frozen clock ends up in the name of a reversed file, reverse-1700000000123.wav, and makes
// two reversals in one test compete for the same name.
constexpr std::uint64_t kFixedMs = 1700000000123;

// The samples of a WAV file as sox reads them.
std::vector<float> sox_samples(const std::filesystem::path& file) {
    // A stream from popen has to be closed by pclose, hence the deleter; unique_ptr skips it when
    // popen returned null. The result is then empty, which the caller's size check reports.
    std::unique_ptr<FILE, int (*)(FILE*)> sox(
        ::popen(("sox '" + file.string() + "' -t f32 - 2>/dev/null").c_str(), "r"), ::pclose);
    std::vector<float> samples;
    float buffer[1024];
    // fread counts floats, not bytes, and may return fewer than 1024 for the last block, so only
    // the first n are appended. The channels stay interleaved.
    for (std::size_t n; sox != nullptr && (n = std::fread(buffer, sizeof(float), 1024, sox.get())) > 0;) {
        samples.insert(samples.end(), buffer, buffer + n);
    }
    return samples;
}

// The samples and format of a WAV file as libsndfile reads them.
struct SndfileRead {
    // libsndfile wants the format field zero before a file is opened for reading, which the empty
    // braces ensure.
    SF_INFO info{};
    std::vector<float> samples;
};
SndfileRead sndfile_read(const std::filesystem::path& file) {
    SndfileRead read;
    SNDFILE* sndfile = sf_open(file.c_str(), SFM_READ, &read.info);
    if (sndfile == nullptr) return read;
    // The buffer is sized in samples, frames times channels, while sf_readf_float below counts in
    // frames and fills one sample per channel for each.
    read.samples.resize(static_cast<std::size_t>(read.info.frames * read.info.channels));
    sf_readf_float(sndfile, read.samples.data(), read.info.frames);
    sf_close(sndfile);
    return read;
}

// Holds one app folder, engine state, PCM cache and clock per test. `services` points at the
// `cache` member, so both live exactly as long as the test.
class ClipAnalysisCommands : public ::testing::Test {
protected:
    void SetUp() override {
        services.folders.data = root.file("data");
        services.folders.cache = root.file("cache");
        services.folders.resources = std::unexpected("no resources");
        services.cache = &cache;
        services.epoch_ms = [] { return kFixedMs; };
        // The folder has to exist before write_clip_file puts take.wav into it at the end of this
        // method.
        std::filesystem::create_directories(audio_folder());
        // Frame i: left i / 10000 (up to 0.4799), right −left / 2, and a click
        // of 0.9 at frame 3600 on the left.
        samples.resize(2 * kClipFileFrames);
        for (std::uint64_t i = 0; i < kClipFileFrames; ++i) {
            samples[2 * i] = static_cast<float>(i) / 10000.0f;
            samples[2 * i + 1] = -samples[2 * i] / 2;
        }
        // Replaces the ramp's 0.36 on the left only; the right sample of that frame was computed
        // before and keeps -0.18.
        samples[2 * 3600] = 0.9f;
        write_clip_file("take.wav", 48000, samples);
    }

    // Clips with the source "app" are looked up below this folder, and the paths a reversal
    // returns are relative to it.
    [[nodiscard]] std::filesystem::path audio_folder() const { return root.file("data") / "audio"; }
    // The fixture writer takes doubles. Widening a float to a double loses nothing, so the values
    // passed on are exactly those in `frames`.
    void write_clip_file(const std::string& name, int rate, const std::vector<float>& frames) const {
        daw::audio_graph::testing::write_float_with_sndfile(root, "data/audio/" + name, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                           2, rate, std::vector<double>(frames.begin(), frames.end()));
    }
    // Serves the input records of all three commands, which share these fields. The project path
    // is left at its default; a test that needs another source overwrites it afterwards.
    template <typename Input>
    static Input clip(std::string file, std::int64_t offset, std::optional<std::uint64_t> length) {
        Input input;
        input.audio_file = project::AudioFileRef{"app", std::move(file), std::nullopt};
        input.source_offset_samples = offset;
        input.length_samples = length;
        return input;
    }

    TempFolder root;
    audio_engine::AudioEngineState state; // no engine: 48 kHz
    ClipAnalysisServices services;
    audio_files::PcmCache cache;
    std::vector<float> samples;
};

TEST(ClipRegion, StartsAtAPositiveOffsetAndDropsFramesBeforeTheFile) {
    const auto u64_max = std::numeric_limits<std::uint64_t>::max();
    const auto i64_min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t offset;
        std::optional<std::uint64_t> length;
        ClipRegion expected;
    };
    // The expected pair is start and length in file frames. A clip starting 100 frames early loses
    // them from its length: 1000 becomes 900, and 40 stops at 0 instead of wrapping round. With
    // offset 5 the largest length shrinks by 5, so start plus length still fits 64 bits. The
    // smallest offset has the magnitude 2^63, which a signed 64-bit value cannot hold, so it must
    // be taken as unsigned.
    const Case cases[] = {
        {0, std::nullopt, {0, std::nullopt}},
        {250, std::nullopt, {250, std::nullopt}},
        {-100, std::nullopt, {0, std::nullopt}},
        {250, 1000, {250, 1000}},
        {-100, 1000, {0, 900}},
        {-100, 100, {0, 0}},
        {-100, 40, {0, 0}},
        {5, u64_max, {5, u64_max - 5}},
        {i64_min, u64_max, {0, u64_max - (std::uint64_t{1} << 63)}},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_region(c.offset, c.length), c.expected) << c.offset;
}

TEST_F(ClipAnalysisCommands, PeakCoversTheUsedRegionAtTheEngineRate) {
    struct Case {
        std::int64_t offset;
        std::optional<std::uint64_t> length;
        float peak;
        std::uint64_t frames;
    };
    // Starting at 3601 skips the click by one frame, which leaves the ramp's last value, 0.4799,
    // as the peak of 1199 frames. A start past the end of the file is no error: it gives peak 0
    // over 0 frames.
    const Case cases[] = {
        {-100, 1000, 899.0f / 10000.0f, 900}, // file frames 0 to 899
        {0, std::nullopt, 0.9f, kClipFileFrames},
        {3601, std::nullopt, 4799.0f / 10000.0f, kClipFileFrames - 3601},
        {4000, 100000, 4799.0f / 10000.0f, 800}, // cut at the end of the file
        {5000, 10, 0.0f, 0},
    };
    for (const Case& c : cases) {
        const auto peak = analyze_audio_clip_peak(clip<AnalyzeClipPeakInput>("take.wav", c.offset, c.length), state,
                                                  services);
        ASSERT_TRUE(peak) << peak.error();
        EXPECT_FLOAT_EQ(peak->peak_linear, c.peak) << c.offset;
        EXPECT_EQ(peak->analyzed_frames, c.frames) << c.offset;
    }
    EXPECT_EQ(json::to_compact_json(AnalyzeClipPeakOutput{0.5f, 900}), R"({"peakLinear":0.5,"analyzedFrames":900})");

    // A file at 44.1 kHz is measured in engine frames.
    write_clip_file("slow.wav", 44100, std::vector<float>(2 * 44100, 0.25f));
    const auto converted = analyze_audio_clip_peak(clip<AnalyzeClipPeakInput>("slow.wav", 0, std::nullopt), state,
                                                   services);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->analyzed_frames, 48000u);

    const auto missing = analyze_audio_clip_peak(clip<AnalyzeClipPeakInput>("gone.wav", 0, std::nullopt), state,
                                                 services);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "load_audio_clip: audio io error: audio file not found in app dir: " +
                                   (audio_folder() / "gone.wav").string());
}

TEST_F(ClipAnalysisCommands, TransientsCountFromTheClipsStart) {
    // One second of silence with two single-sample hits on the left channel, at frames 2880 and
    // 9600.
    std::vector<float> hits(2 * 48000, 0.0f);
    hits[2 * (12 * 240)] = 0.8f; // on the onset grid, hop 12
    hits[2 * (40 * 240)] = 0.8f;
    write_clip_file("hits.wav", 48000, hits);
    struct Case {
        std::int64_t offset;
        std::optional<std::uint64_t> length;
        std::vector<std::uint64_t> positions;
    };
    // A position is the hit's file frame minus the clip's offset: 2880 - 240 = 2640, and 2880 +
    // 100 = 2980. With offset -100 and length 5000 the region covers file frames 0 to 4899, so the
    // hit at 9600 drops out. Starting at the file's end gives an empty list, not an error.
    const Case cases[] = {
        {0, std::nullopt, {2880, 9600}},
        {-100, std::nullopt, {2980, 9700}},       // the clip starts 100 frames before the file
        {240, std::nullopt, {2640, 9360}},        // the clip starts one hop into the file
        {-100, 5000, {2980}},                     // the region ends before the second hit
        {48000, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto positions = detect_audio_clip_transients(clip<DetectTransientsInput>("hits.wav", c.offset, c.length),
                                                            state, services);
        ASSERT_TRUE(positions) << positions.error();
        EXPECT_EQ(*positions, c.positions) << c.offset;
    }
}

TEST_F(ClipAnalysisCommands, TheEngineRateComesFromTheRunningEngine) {
    audio_engine::store_started_engine(
        state, audio_engine::testing::start_fake_engine(audio_engine::testing::fake_backend_with_output(44100), 44100));
    // Stops here if the fake engine did not take over, since the counts below would then be
    // measured at 48 kHz.
    ASSERT_EQ(state.engine_sample_rate(), 44100u);
    write_clip_file("slow.wav", 44100, std::vector<float>(2 * 44100, 0.25f));
    const auto peak = analyze_audio_clip_peak(clip<AnalyzeClipPeakInput>("slow.wav", 0, std::nullopt), state, services);
    ASSERT_TRUE(peak) << peak.error();
    EXPECT_EQ(peak->analyzed_frames, 44100u);
    const auto reversed = reverse_audio_clip(clip<ReverseAudioClipInput>("slow.wav", 0, 10), state, services);
    ASSERT_TRUE(reversed) << reversed.error();
    EXPECT_EQ(reversed->sample_rate, 44100u);
    // The header of the written file must agree with the rate in the result, so both are checked.
    EXPECT_EQ(sndfile_read(audio_folder() / reversed->audio_file.path).info.samplerate, 44100);
}

TEST_F(ClipAnalysisCommands, ReverseWritesTheRegionBackwardsIntoANewFloatWav) {
    const auto reversed = reverse_audio_clip(clip<ReverseAudioClipInput>("take.wav", 1000, 2000), state, services);
    ASSERT_TRUE(reversed) << reversed.error();
    // Comparing the whole text pins the key names, their order and the path's form: relative to
    // the audio folder, with forward slashes.
    EXPECT_EQ(json::to_compact_json(*reversed),
              R"({"audioFile":{"source":"app","path":"bounces/reverse-1700000000123.wav"},)"
              R"("frameCount":2000,"sampleRate":48000})");
    std::vector<float> expected;
    // Frames run backwards from 2999 to 1000, but within a frame left still comes before right;
    // reversing sample by sample would swap the channels. The unsigned counter ends at 999, so it
    // does not wrap below 0.
    for (std::uint64_t frame = 2999; frame >= 1000; --frame) {
        expected.push_back(samples[2 * frame]);
        expected.push_back(samples[2 * frame + 1]);
    }
    const auto file = audio_folder() / "bounces" / "reverse-1700000000123.wav";
    // sox carries samples at its own precision, a unit of the last float place off at times.
    const std::vector<float> by_sox = sox_samples(file);
    ASSERT_EQ(by_sox.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(by_sox[i], expected[i], 1e-7f) << "sample " << i;
    const SndfileRead read = sndfile_read(file);
    EXPECT_EQ(read.info.channels, 2);
    EXPECT_EQ(read.info.samplerate, 48000);
    EXPECT_EQ(read.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The reversal only moves float samples, and libsndfile reads them back unchanged, so exact
    // equality holds here where sox needs a tolerance.
    EXPECT_EQ(read.samples, expected);
}

TEST_F(ClipAnalysisCommands, ReversalsInOneMillisecondGetTheirOwnFiles) {
    // A file already holding the first name is left alone.
    std::filesystem::create_directories(audio_folder() / "bounces");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first reversal looks for a free name.
    std::ofstream(audio_folder() / "bounces" / "reverse-1700000000123.wav") << "an earlier bounce";
    const auto first = reverse_audio_clip(clip<ReverseAudioClipInput>("take.wav", 0, 100), state, services);
    const auto second = reverse_audio_clip(clip<ReverseAudioClipInput>("take.wav", 4000, std::nullopt), state, services);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->audio_file.path, "bounces/reverse-1700000000123-1.wav");
    EXPECT_EQ(second->audio_file.path, "bounces/reverse-1700000000123-2.wav");
    EXPECT_EQ(daw::testing::sox_frame_count(audio_folder() / first->audio_file.path), 100);
    EXPECT_EQ(daw::testing::sox_frame_count(audio_folder() / second->audio_file.path), 800);
    // The second clip covers frames 4000 to 4799, 800 in all, so its reversal opens with the left
    // sample of the file's last frame.
    EXPECT_EQ(sndfile_read(audio_folder() / second->audio_file.path).samples.front(), samples[2 * 4799]);
    std::ifstream earlier(audio_folder() / "bounces" / "reverse-1700000000123.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier bounce");
}

TEST_F(ClipAnalysisCommands, ReverseFailuresLeaveNoFileBehind) {
    // Nothing to reverse: nothing is created.
    const auto empty = reverse_audio_clip(clip<ReverseAudioClipInput>("take.wav", 5000, std::nullopt), state, services);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "reverse: used region is empty");
    EXPECT_FALSE(std::filesystem::exists(audio_folder() / "bounces"));
    const auto past_length = reverse_audio_clip(clip<ReverseAudioClipInput>("take.wav", -100, 100), state, services);
    ASSERT_FALSE(past_length);
    EXPECT_EQ(past_length.error(), "reverse: used region is empty");

    // The disk fills while the samples are written.
    const std::string written = daw::testing::run_with_file_size_limit(16384, [&] {
        const auto full = reverse_audio_clip(clip<ReverseAudioClipInput>("take.wav", 0, std::nullopt), state, services);
        return full ? std::string("written") : full.error();
    });
    EXPECT_TRUE(written.starts_with("write wav: ")) << written;
    EXPECT_TRUE(std::filesystem::is_empty(audio_folder() / "bounces")) << "the part written is removed";

    // A file where the folder should be.
    std::filesystem::remove(audio_folder() / "bounces");
    std::ofstream(audio_folder() / "bounces") << "";
    const auto blocked = reverse_audio_clip(clip<ReverseAudioClipInput>("take.wav", 0, 10), state, services);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("create \"" + (audio_folder() / "bounces").string() + "\": "))
        << blocked.error();

    // No application folder: the clip resolves by its absolute path, but there is nowhere to write.
    ClipAnalysisServices no_data = services;
    no_data.folders.data = std::unexpected("no data folder");
    ReverseAudioClipInput absolute = clip<ReverseAudioClipInput>((audio_folder() / "take.wav").string(), 0, 10);
    absolute.audio_file.source = "absolute";
    const auto homeless = reverse_audio_clip(absolute, state, no_data);
    ASSERT_FALSE(homeless);
    EXPECT_EQ(homeless.error(), "app audio dir unavailable");
}

TEST(ClipRegionInputs, ReadAllFourKeysInEitherForm) {
    // The lambda returns a value, where gtest's ASSERT macros do not compile, so a text that fails
    // to parse is reported with EXPECT.
    const auto parse = [](std::string_view text) {
        const auto parsed = json::parse(text);
        EXPECT_TRUE(parsed);
        return json::read<ReverseAudioClipInput>(*parsed, {json::ReadMode::argument});
    };
    const auto object = parse(R"({"audioFile":{"source":"project","path":"a.wav"},"sourceOffsetSamples":-100,)"
                              R"("lengthSamples":null,"projectPath":"/p/song.json"})");
    ASSERT_TRUE(object) << object.error().display();
    EXPECT_EQ(object->audio_file, (project::AudioFileRef{"project", "a.wav", std::nullopt}));
    EXPECT_EQ(object->source_offset_samples, -100);
    EXPECT_EQ(object->length_samples, std::nullopt);
    EXPECT_EQ(object->project_path, "/p/song.json");
    // Array elements follow the order audioFile, sourceOffsetSamples, lengthSamples, projectPath.
    // A null offset becomes 0, and the project path may be left off the end.
    const auto array = parse(R"([{"source":"app","path":"b.wav"},null,1000])");
    ASSERT_TRUE(array) << array.error().display();
    EXPECT_EQ(array->source_offset_samples, 0);
    EXPECT_EQ(array->length_samples, 1000u);
    const auto missing = parse(R"({"lengthSamples":3})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "missing field `audioFile`");
    // Five elements for four fields: the surplus is refused, not ignored, and the message gives
    // the array's full length.
    const auto too_long = parse(R"([{"source":"app","path":"b.wav"},0,1,"/p",5])");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().display(), "invalid length 5, expected fewer elements in array");
}

} // namespace
} // namespace korvanel::audio_commands
