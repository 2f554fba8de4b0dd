// The audio source analysis commands as tasks of the pool, on click tracks
// written by libsndfile, with the analysis cache in the application's cache
// folder.

#include "media_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

namespace korvanel::ui {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::MediaApp;
using testing::MediaFolders;
using testing::put_file;
using testing::quoted;

// Runs the tempo and transient analyses of click tracks and judges the cache by the files left in
// its folder. The fixture writes one click track per test, and cached_kinds turns the cache file
// names into kinds that a test can compare. Together the tests cover a stored answer being read
// back, what gives an answer its own entry, refusals that leave no entry, and an app without a
// cache folder. kClickRate serves as sample rate and as frames per second, so 4 * kClickRate is
// four seconds of track.
constexpr int kClickRate = 48'000;

// The kinds of the cache files: "{hash}-{size}-{mtime}-{kind}-v1.json".
std::multiset<std::string> cached_kinds(const fs::path& folder) {
    std::multiset<std::string> kinds;
    // A folder that is not there counts as an empty cache. Without this check the
    // directory_iterator below would throw.
    if (!fs::is_directory(folder)) return kinds;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with("-v1.json")) continue;
        // The suffix "-v1.json" has 8 characters, so "a-1-2-tempo-v1.json" becomes "a-1-2-tempo".
        name.resize(name.size() - 8);
        // Past the hash, the size and the modification time.
        std::size_t at = 0;
        // Each round lands just behind the next dash: in "a-1-2-transients-s50" the position goes
        // 2, 4, 6. Dashes inside the kind are kept, as the count stops at three.
        for (int dash = 0; dash < 3; ++dash) at = name.find('-', at) + 1;
        kinds.insert(name.substr(at));
    }
    return kinds;
}

class AnalysisCommands : public ::testing::Test {
protected:
    // At 120 bpm a beat lasts half a second, which is the kClickRate / 2 = 24,000 frames passed
    // for the clicks.
    void SetUp() override {
        // Four seconds at 120 bpm.
        testing::write_stereo(clicks, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kClickRate, 4 * kClickRate, testing::clicks(0, kClickRate / 2));
    }
    std::string path_of(const fs::path& file) const { return R"({"absolutePath":)" + quoted(file) + "}"; }

    // Must stay the first member: the two paths below are computed from it, and members are
    // initialised in the order of declaration.
    MediaApp app;
    fs::path clicks = app.root() / "clicks.wav";
    fs::path cache = app.cache() / "audio-analysis";
};

TEST_F(AnalysisCommands, ASecondTempoRequestIsAnsweredFromTheCacheUntilTheFileChanges) {
    const auto first = app.value("analyze_audio_source_tempo", path_of(clicks));
    EXPECT_EQ(first.at("status"), "ok");
    EXPECT_EQ(first.at("sourceFrames"), 4 * kClickRate);
    // Exactly one entry has to exist before going on, because the next statement takes the first
    // entry of the folder unchecked.
    ASSERT_EQ(cached_kinds(cache), (std::multiset<std::string>{"tempo"}));

    // A stored answer no decode could give shows that the second one was read back.
    const fs::path stored = fs::directory_iterator(cache)->path();
    auto document = daw::core::json::parse(file_text(stored));
    ASSERT_TRUE(document.has_value());
    (*document)["payload"]["sourceFrames"] = 12345;
    put_file(stored, document->dump());
    EXPECT_EQ(app.value("analyze_audio_source_tempo", path_of(clicks)).at("sourceFrames"), 12345);

    // The modification time is part of the entry's name, so the edited entry no longer matches and
    // the file is analysed again. Ten seconds is a step that even coarse file times can show.
    fs::last_write_time(clicks, fs::last_write_time(clicks) + std::chrono::seconds(10));
    EXPECT_EQ(app.value("analyze_audio_source_tempo", path_of(clicks)), first);
    // The entry for the old time stays beside the new one. A multiset keeps both, where a set
    // would hide the second.
    EXPECT_EQ(cached_kinds(cache), (std::multiset<std::string>{"tempo", "tempo"}));
}

TEST_F(AnalysisCommands, TheClampedSensitivityInHundredthsNamesTheCacheEntry) {
    struct Case {
        const char* sensitivity;
        double used;
    };
    // Null gives the default 0.5, while 1.7 and -2 are clamped to 1 and 0. Both 0.304 and 0.296
    // round to 30 hundredths, so the last case reads the answer stored by the one before it and
    // reports 0.304. The order of these two cases therefore matters.
    const Case cases[] = {{"null", 0.5}, {"1.7", 1.0}, {"-2", 0.0}, {"0.304", 0.304}, {"0.296", 0.304}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        const auto answer = app.value("analyze_audio_source_transients", R"({"absolutePath":)" + quoted(clicks) +
                                                                             R"(,"sensitivity":)" + c.sensitivity + "}");
        EXPECT_DOUBLE_EQ(answer.at("sensitivity").get<double>(), c.used);
        EXPECT_FALSE(answer.at("transientFrames").empty()) << answer.dump();
    }
    // Missing is the default too, and 0.296 shares the entry of 0.304.
    (void)app.value("analyze_audio_source_transients", path_of(clicks));
    // Six calls leave four entries: s50 serves null and the missing argument, s30 serves 0.304 and
    // 0.296.
    EXPECT_EQ(cached_kinds(cache),
              (std::multiset<std::string>{"transients-s0", "transients-s100", "transients-s30", "transients-s50"}));
}

TEST_F(AnalysisCommands, FilesThatCannotBeAnalysedRejectWithTheStepsText) {
    EXPECT_EQ(app.rejection("analyze_audio_source_tempo", path_of(app.root())), "not a file: " + app.root().string());
    // rfind with position 0 can match at the start alone, so a result of 0 means "begins with".
    // The system's wording after the prefix is left open.
    EXPECT_EQ(app.rejection("analyze_audio_source_transients", path_of(app.root() / "none.wav")).rfind("stat ", 0), 0u);
    put_file(app.root() / "text.wav", "not audio at all");
    EXPECT_EQ(app.rejection("analyze_audio_source_tempo", path_of(app.root() / "text.wav"))
                  .rfind("decode " + (app.root() / "text.wav").string() + ": ", 0),
              0u);
    // Checked after all three refusals, since a failed analysis must not leave an entry that later
    // calls would read.
    EXPECT_TRUE(cached_kinds(cache).empty());

    // Too short is an answer, cached like any other.
    const fs::path short_file = app.root() / "short.wav";
    testing::write_stereo(short_file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kClickRate, kClickRate, testing::clicks(0, kClickRate / 2));
    EXPECT_EQ(app.value("analyze_audio_source_tempo", path_of(short_file)).at("status"), "tooShort");
    EXPECT_EQ(cached_kinds(cache), (std::multiset<std::string>{"tempo"}));
}

TEST(AnalysisCommandsWithoutCache, AnswerEveryTimeAndStoreNothing) {
    MediaApp app(MediaFolders{.data = true, .cache = false, .resources = true});
    const fs::path clicks = app.root() / "clicks.wav";
    testing::write_stereo(clicks, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kClickRate, 4 * kClickRate, testing::clicks(0, kClickRate / 2));
    const std::string payload = R"({"absolutePath":)" + quoted(clicks) + "}";
    EXPECT_EQ(app.value("analyze_audio_source_tempo", payload), app.value("analyze_audio_source_tempo", payload));
    EXPECT_FALSE(app.value("analyze_audio_source_transients", payload).at("transientFrames").empty());
    // Stronger than finding no entries: not even the folder may be created.
    EXPECT_FALSE(fs::exists(app.cache()));
}

} // namespace
} // namespace korvanel::ui
