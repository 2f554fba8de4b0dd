/*
 * Tests the cache that keeps source analyses on disk, using real files. The fixture writes a click
 * track and counts how often audio is decoded, which lets a test tell a stored result from a new
 * analysis. Most calls get a new PCM cache, because decoded audio still in memory would hide that
 * an entry was missed. The tests go from the names and content of entries to damaged or oversized
 * ones, failed stores and running without a cache folder.
 */
#include "korvanel/audio_clip/analysis_cache.hpp"
#include "korvanel/audio_clip/cached_source_analysis.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "analysis_files.hpp"
#include "analysis_signals.hpp"
#include "daw/testing/temporary_folder.hpp"

namespace korvanel::audio_clip {
namespace {

using audio_analysis::analysis_cache_folder;
using audio_analysis::analysis_cache_path;
using audio_analysis::analyze_source_tempo_cached;
using audio_analysis::analyze_source_transients_cached;
using audio_analysis::kMaxCachedAnalysisBytes;
using audio_analysis::read_cached_analysis;
using audio_analysis::source_identity;
using audio_analysis::SourceIdentity;
using audio_analysis::TempoAnalysis;
using audio_analysis::TransientAnalysis;
using audio_analysis::transient_cache_kind;
using audio_analysis::write_cached_analysis;
using daw::audio_graph::testing::TempFolder;

constexpr int kCacheRate = 48000;

// Reads the whole file as bytes; one that cannot be opened gives empty text.
std::string cached_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation leaves nothing of a longer earlier entry, and the temporary stream closes at the end
// of the statement, so the text is on file before the next read.
void put_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sorted, because directory iteration has no fixed order. A missing folder counts as having no
// entries, since several tests run before anything has created it.
std::vector<std::filesystem::path> cache_entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// What an independent tool makes of the path text's digest.
std::string sha256sum_of(const std::string& text) {
    // printf '%s' adds no newline, which would change the digest.
    const std::string command = "printf '%s' '" + text + "' | sha256sum";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    // 64 hex digits plus the terminating null.
    char digest[65] = {};
    if (pipe == nullptr || std::fread(digest, 1, 64, pipe.get()) != 64) return {};
    return digest;
}

// Provides one source file, a cache location and a decode counter. `cache_folder` is only a path:
// nothing in the fixture creates it, so tests can also check that it stays absent.
class AnalysisCache : public ::testing::Test {
protected:
    void SetUp() override {
        // Three seconds, above the two that the tempo analysis needs, with clicks 24000 frames
        // apart: half a second at 48000 Hz, the 120 bpm that the tests expect.
        source = testing::write_float_wav(media, "beat.wav", kCacheRate, testing::click_track(3 * kCacheRate, 24000, 0.5f));
    }

    // A cache that has never seen the file, as in a new process.
    [[nodiscard]] std::unique_ptr<audio_files::PcmCache> fresh_pcm_cache() {
        // Every PCM cache made here takes its codec from the same `counter`, so decodes add up
        // across them.
        return std::make_unique<audio_files::PcmCache>(audio_files::PcmCache::kDefaultMaxBytes, counter.codec());
    }

    TempFolder media;
    daw::testing::TemporaryFolder cache_root{"korvanel-analysis-cache"};
    // Built from `cache_root`, so it has to be declared after it.
    std::filesystem::path cache_folder = cache_root.path() / "audio-analysis";
    std::filesystem::path source;
    testing::DecodeCounter counter;
};

// The digest covers the text of the path, not the content of the file; changes of content show
// through size and modification time.
TEST_F(AnalysisCache, IdentityIsThePathDigestSizeAndModificationTime) {
    const auto identity = source_identity(source);
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(identity->path_sha256, sha256sum_of(source.string()));
    struct stat info {};
    ASSERT_EQ(::stat(source.c_str(), &info), 0);
    EXPECT_EQ(identity->file_len, static_cast<std::uint64_t>(info.st_size));
    // Whole milliseconds with the rest cut off: 7 s and 123456789 ns give 7123.
    EXPECT_EQ(identity->modified_ms, static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                                         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000);

    const auto missing = source_identity(media.file("none.wav"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "stat " + media.file("none.wav").string() + ": No such file or directory (os error 2)");
    // A folder can be queried for its status, so it is refused for its kind and with a different
    // message.
    const auto folder = source_identity(cache_root.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "not a file: " + cache_root.path().string());
}

TEST_F(AnalysisCache, FileNamesJoinIdentityKindAndVersion) {
    // Fixed values pin the exact file name; a changed format would leave entries already on disk
    // unfound.
    const SourceIdentity identity{std::string(64, 'a'), 1234, 1700000000123};
    EXPECT_EQ(analysis_cache_path("/c", identity, "tempo", 1),
              std::filesystem::path("/c") / (std::string(64, 'a') + "-1234-1700000000123-tempo-v1.json"));
    // Sensitivities are clamped to 0..1 and rounded to hundredths: 1.7 becomes 100, 0.304 and
    // 0.296 both become 30, and 0.005 rounds up to 1.
    const std::pair<double, const char*> kinds[] = {
        {0.5, "transients-s50"}, {1.7, "transients-s100"}, {-2.0, "transients-s0"}, {0.304, "transients-s30"},
        {0.296, "transients-s30"}, {0.005, "transients-s1"}};
    for (const auto& [sensitivity, kind] : kinds) EXPECT_EQ(transient_cache_kind(sensitivity), kind) << sensitivity;

    shell::AppFolders folders{std::filesystem::path("/cache/root"), std::filesystem::path("/c"), std::unexpected("x")};
    folders.cache = std::filesystem::path("/xdg/korvanel");
    EXPECT_EQ(analysis_cache_folder(folders), std::filesystem::path("/xdg/korvanel/audio-analysis"));
    // Having no cache folder is not an error here: it gives an empty optional, which the cached
    // analyses accept in place of a folder.
    folders.cache = std::unexpected("no cache folder");
    EXPECT_EQ(analysis_cache_folder(folders), std::nullopt);
}

TEST_F(AnalysisCache, ASecondAnalysisOfAnUnchangedFileDoesNotDecode) {
    const auto first = analyze_source_tempo_cached(source, cache_folder, *fresh_pcm_cache());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(counter.decodes, 1);
    const auto entries = cache_entries(cache_folder);
    ASSERT_EQ(entries.size(), 1u) << "no temporary file stays behind";
    const auto identity = source_identity(source);
    EXPECT_EQ(entries[0], analysis_cache_path(cache_folder, *identity, "tempo", 1));
    // Compares the entry byte for byte: a version number wrapped around the same JSON that the
    // result itself gives.
    EXPECT_EQ(cached_text(entries[0]), R"({"analysis_version":1,"payload":)" + daw::core::json::to_compact_json(*first) + "}");

    const auto second = analyze_source_tempo_cached(source, cache_folder, *fresh_pcm_cache());
    ASSERT_TRUE(second) << second.error();
    // The PCM cache was new, so an unchanged count means that the result came from the entry on
    // disk.
    EXPECT_EQ(counter.decodes, 1);
    EXPECT_EQ(*second, *first);
    // An exact comparison holds because 24000 frames are 100 whole hops of 240, so the onset
    // intervals give 60 * 48000 / 24000 without a rounding error.
    EXPECT_EQ(second->bpm_candidates.front().bpm, 120.0);

    // A new modification time is a new identity: analysed again, a second file.
    std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::seconds(5));
    const auto touched = analyze_source_tempo_cached(source, cache_folder, *fresh_pcm_cache());
    ASSERT_TRUE(touched);
    EXPECT_EQ(counter.decodes, 2);
    // The entry of the earlier identity is left in place.
    EXPECT_EQ(cache_entries(cache_folder).size(), 2u);
}

TEST_F(AnalysisCache, TransientKindsFollowTheSensitivityInHundredths) {
    // 0.504 rounds to 50 hundredths and the second 0.7 finds the first one's entry, so four calls
    // need two analyses.
    for (const double sensitivity : {0.5, 0.7, 0.504, 0.7}) {
        const auto analysis = analyze_source_transients_cached(source, sensitivity, cache_folder, *fresh_pcm_cache());
        ASSERT_TRUE(analysis) << analysis.error();
        EXPECT_EQ(analysis->sensitivity, sensitivity == 0.504 ? 0.5 : sensitivity)
            << "0.504 shares the entry that 0.5 wrote";
    }
    EXPECT_EQ(counter.decodes, 2);
    const auto entries = cache_entries(cache_folder);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].filename().string().ends_with("-transients-s50-v1.json") ||
                entries[1].filename().string().ends_with("-transients-s50-v1.json"));
    EXPECT_TRUE(entries[0].filename().string().ends_with("-transients-s70-v1.json") ||
                entries[1].filename().string().ends_with("-transients-s70-v1.json"));
}

// Each damaged entry must first read as a miss; the next cached analysis must then decode again,
// return an equal result and restore the original bytes.
TEST_F(AnalysisCache, AnythingButACompleteEntryOfTheVersionIsAMiss) {
    const auto identity = source_identity(source);
    const auto entry = analysis_cache_path(cache_folder, *identity, "tempo", 1);
    const auto analysis = analyze_source_tempo_cached(source, cache_folder, *fresh_pcm_cache());
    ASSERT_TRUE(analysis);
    const std::string good = cached_text(entry);
    ASSERT_TRUE(read_cached_analysis<TempoAnalysis>(entry, 1));
    EXPECT_FALSE(read_cached_analysis<TempoAnalysis>(entry, 2)) << "another version expected";
    EXPECT_FALSE(read_cached_analysis<TransientAnalysis>(entry, 1)) << "another payload type";

    const std::string payload = daw::core::json::to_compact_json(*analysis);
    // For the repeated payload key, substr(1) drops the payload's opening brace, so that its own
    // "status" follows the one written in front of it.
    const std::pair<const char*, std::string> damaged[] = {
        {"version 2", R"({"analysis_version":2,"payload":)" + payload + "}"},
        {"not JSON", "tempo at 120"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"a repeated key", R"({"analysis_version":1,"analysis_version":1,"payload":)" + payload + "}"},
        {"a repeated payload key", R"({"analysis_version":1,"payload":{"status":"ok",)" + payload.substr(1) + "}"},
        {"no payload", R"({"analysis_version":1})"},
    };
    for (const auto& [what, text] : damaged) {
        put_text(entry, text);
        EXPECT_FALSE(read_cached_analysis<TempoAnalysis>(entry, 1)) << what;
        // The counter runs on through the whole test, so each case compares with the count just
        // before it.
        const int decodes = counter.decodes;
        const auto again = analyze_source_tempo_cached(source, cache_folder, *fresh_pcm_cache());
        ASSERT_TRUE(again) << what;
        EXPECT_EQ(*again, *analysis) << what;
        EXPECT_EQ(counter.decodes, decodes + 1) << what << " is analysed again";
        EXPECT_EQ(cached_text(entry), good) << what << " is replaced";
    }
    // Extra keys are accepted while repeated ones are not.
    put_text(entry, R"({"analysis_version":1,"payload":)" + payload + R"(,"written_by":"an older build"})");
    EXPECT_EQ(read_cached_analysis<TempoAnalysis>(entry, 1), *analysis) << "unknown keys are ignored";
}

TEST_F(AnalysisCache, ReadsAreBoundedToSixteenMebibytesOfARegularFile) {
    const auto identity = source_identity(source);
    const auto entry = analysis_cache_path(cache_folder, *identity, "tempo", 1);
    const auto analysis = analyze_source_tempo_cached(source, cache_folder, *fresh_pcm_cache());
    ASSERT_TRUE(analysis);
    std::string padded = cached_text(entry);
    // Trailing spaces are valid JSON whitespace, so the padded entry still parses and only its
    // size is put to the test.
    padded.resize(kMaxCachedAnalysisBytes, ' ');
    put_text(entry, padded);
    EXPECT_EQ(read_cached_analysis<TempoAnalysis>(entry, 1), *analysis) << "exactly 16 MiB is read";
    put_text(entry, padded + " ");
    EXPECT_FALSE(read_cached_analysis<TempoAnalysis>(entry, 1)) << "one byte more is a miss";

    // Neither a FIFO nor a device is read (a FIFO without a writer would block).
    std::filesystem::remove(entry);
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    EXPECT_FALSE(read_cached_analysis<TempoAnalysis>(entry, 1));
    std::filesystem::remove(entry);
    // A link under the entry's name that leads to a device with endless data.
    std::filesystem::create_symlink("/dev/zero", entry);
    EXPECT_FALSE(read_cached_analysis<TempoAnalysis>(entry, 1));
}

TEST_F(AnalysisCache, AFailedStoreReturnsTheResultAndWritesOneLine) {
    // Running as root, a folder cannot be made unwritable: a file where the
    // folder should be stands in.
    put_text(cache_root.path() / "blocked", "");
    // A path below a regular file cannot be created by any user, which is error 20, "Not a
    // directory".
    const auto blocked_folder = cache_root.path() / "blocked" / "audio-analysis";
    ::testing::internal::CaptureStderr();
    const auto analysis = analyze_source_tempo_cached(source, blocked_folder, *fresh_pcm_cache());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[audio-analysis] cache dir create failed: Not a directory (os error 20)\n");
    // The failed store costs only the line on stderr; the analysis itself still succeeds.
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ(analysis->bpm_candidates.front().bpm, 120.0);

    // A folder where the file should be.
    const auto identity = source_identity(source);
    const auto entry = analysis_cache_path(cache_folder, *identity, "tempo", 1);
    // A file cannot take the place of a folder. The content shows afterwards that the failed write
    // did not remove anything.
    std::filesystem::create_directories(entry / "inside");
    ::testing::internal::CaptureStderr();
    write_cached_analysis(entry, 1, *analysis);
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("[audio-analysis] cache write failed (" + entry.string() + "): ")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(std::filesystem::exists(entry / "inside"));
    // The one entry left is the folder made above.
    EXPECT_EQ(cache_entries(cache_folder).size(), 1u) << "the temporary file was removed";
}

TEST_F(AnalysisCache, WithoutAFolderNothingIsCachedAndErrorsEndTheAnalysis) {
    // One PCM cache serves both calls, unlike in the other tests, so the second call finds the
    // audio already decoded although nothing is on disk.
    auto pcm_cache = fresh_pcm_cache();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(analyze_source_transients_cached(source, 0.5, std::nullopt, *pcm_cache));
    EXPECT_EQ(counter.decodes, 1) << "the decoded audio stays in memory";
    EXPECT_FALSE(std::filesystem::exists(cache_folder));

    // The message is the one `source_identity` gives for a missing file.
    const auto missing = analyze_source_tempo_cached(media.file("gone.wav"), cache_folder, *pcm_cache);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "stat " + media.file("gone.wav").string() + ": No such file or directory (os error 2)");

    // This file exists, so its identity can be taken and the failure comes from decoding. Only the
    // start of the message is compared, as the decoder's own text follows.
    put_text(media.file("notes.wav"), "not audio at all");
    const auto undecodable = analyze_source_tempo_cached(media.file("notes.wav"), cache_folder, *pcm_cache);
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().starts_with("decode " + media.file("notes.wav").string() +
                                                ": audio io error: decode: "))
        << undecodable.error();
    // Neither failure leaves an entry behind, so a later call tries again.
    EXPECT_TRUE(cache_entries(cache_folder).empty());
}

} // namespace
} // namespace korvanel::audio_clip
