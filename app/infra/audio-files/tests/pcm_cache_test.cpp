/*
 * Exercises the decoded-audio cache and, in the last test, the decoder on its own, using real
 * audio files written into a temporary folder. A load turns the path, its size, its modification
 * time in milliseconds and the optional resample target into a key, and a miss runs the decoder
 * and, if the rate differs, the resampler. The tests see which of these ran by passing in a codec
 * that counts calls, or one with a low frame limit, and otherwise use the cache's default codec.
 * They then check the samples, the entries held, the byte total, the error texts and the lines
 * printed on standard error.
 */
#include "korvanel/audio_files/pcm_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "pcm_test_files.hpp"

namespace korvanel::audio_files {
namespace {

namespace fs = std::filesystem;
using daw::audio_graph::testing::TempFolder;
using testing::CountingCodec;
using testing::write_wav;

// Cached samples are interleaved stereo floats, so a frame takes 8 bytes and 1000 frames take
// 8000.
constexpr std::uint64_t kBytesPerFrame = 2 * sizeof(float);

// The ASSERT inside returns only from this helper, so after a failure the calling test is marked
// failed but runs on.
void set_modified(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PcmCache, ASecondLoadIsAnsweredFromMemoryWithTheSameSamples) {
    TempFolder folder;
    const fs::path file = write_wav(folder, "a.wav", 48000, 1000);
    // Must outlive the cache: the functions codec() returns hold a pointer to this object, so it
    // is declared first and destroyed last.
    CountingCodec counting;
    PcmCache cache(PcmCache::kDefaultMaxBytes, counting.codec());
    auto first = cache.get_or_load(file, std::nullopt);
    auto second = cache.get_or_load(file, std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(counting.decodes, 1);
    // Compares the pointers, not the contents, so a hit that copied the samples would fail here.
    EXPECT_EQ(first->samples, second->samples) << "shared, not copied";
    EXPECT_EQ(first->frames, 1000u);
    EXPECT_EQ(first->source_sample_rate, 48000u);
    EXPECT_EQ(first->channels, 2);
    EXPECT_EQ(cache.total_bytes(), 1000 * kBytesPerFrame);
}

// The key holds the size and the modification time in milliseconds, so a
// touched file decodes again and its old entry stays until evicted.
TEST(PcmCache, ATouchedFileDecodesAgain) {
    TempFolder folder;
    const fs::path file = write_wav(folder, "a.wav", 48000, 100);
    set_modified(file, 1'700'000'000, 123'456'789);
    CountingCodec counting;
    PcmCache cache(PcmCache::kDefaultMaxBytes, counting.codec());
    ASSERT_TRUE(cache.get_or_load(file, std::nullopt));
    // Changing the modification time leaves the content alone, so this size holds for every key
    // below.
    const std::uint64_t size = fs::file_size(file);
    // The nanoseconds are cut down, not rounded: 123'456'789 ns gives 123 ms, hence 1'700'000'000
    // * 1000 + 123.
    EXPECT_TRUE(cache.contains({file, size, 1'700'000'000'123, std::nullopt}));

    // Only about 0.54 ms later than before, but it crosses into millisecond 124 and so makes a new
    // key.
    set_modified(file, 1'700'000'000, 124'000'000);
    ASSERT_TRUE(cache.get_or_load(file, std::nullopt));
    EXPECT_EQ(counting.decodes, 2);
    EXPECT_EQ(cache.entry_count(), 2u);

    // A time before the epoch counts as unknown.
    set_modified(file, -5, 0);
    ASSERT_TRUE(cache.get_or_load(file, std::nullopt));
    // Five seconds before the epoch becomes 0 in the key, not a negative number wrapped to a huge
    // unsigned one.
    EXPECT_TRUE(cache.contains({file, size, 0, std::nullopt}));
}

// No target, a target at the file's own rate and the two quality flags are
// four different decodings; none of them needs the converter.
TEST(PcmCache, EveryTargetIsItsOwnEntry) {
    TempFolder folder;
    const fs::path file = write_wav(folder, "a.wav", 48000, 480);
    CountingCodec counting;
    PcmCache cache(PcmCache::kDefaultMaxBytes, counting.codec());
    const std::optional<ResampleTarget> targets[] = {std::nullopt, ResampleTarget{48000, false},
                                                     ResampleTarget{48000, true}};
    std::vector<CachedPcm> loaded;
    for (const auto& target : targets) {
        auto pcm = cache.get_or_load(file, target);
        ASSERT_TRUE(pcm) << pcm.error().display();
        loaded.push_back(*pcm);
    }
    EXPECT_EQ(cache.entry_count(), 3u);
    EXPECT_EQ(counting.decodes, 3);
    // Both explicit targets equal the file's 48000 Hz, so the resampler is never asked, whatever
    // the quality flag.
    EXPECT_EQ(counting.resamples, 0);
    // Dereferenced on purpose: each entry has its own decoded buffer, so the contents match while
    // the pointers need not.
    EXPECT_EQ(*loaded[0].samples, *loaded[1].samples);
    EXPECT_EQ(*loaded[1].samples, *loaded[2].samples);
}

// The input is exactly one second long, so 44100 frames at 44100 Hz must become 48000 frames at
// 48000 Hz, while the reported source rate stays that of the file.
TEST(PcmCache, ConvertsToTheTargetRateAndKeepsTheFileRate) {
    TempFolder folder;
    const fs::path file = write_wav(folder, "a.wav", 44100, 44100);
    for (bool high_quality : {false, true}) {
        // A fresh counter and cache for each quality, so that one resampling is expected in both
        // rounds.
        CountingCodec counting;
        PcmCache cache(PcmCache::kDefaultMaxBytes, counting.codec());
        auto pcm = cache.get_or_load(file, ResampleTarget{48000, high_quality});
        ASSERT_TRUE(pcm) << pcm.error().display();
        EXPECT_EQ(pcm->frames, 48000u);
        EXPECT_EQ(pcm->samples->size(), 2 * pcm->frames);
        EXPECT_EQ(pcm->source_sample_rate, 44100u);
        EXPECT_EQ(counting.resamples, 1);
    }
}

// Eviction removes the entry used longest ago; a hit refreshes an entry; the
// entry just stored stays even when it alone exceeds the budget.
TEST(PcmCache, EvictsTheLeastRecentlyUsedEntryBeyondTheBudget) {
    TempFolder folder;
    const fs::path a = write_wav(folder, "a.wav", 48000, 1000);
    const fs::path b = write_wav(folder, "b.wav", 48000, 1000);
    const fs::path c = write_wav(folder, "c.wav", 48000, 1000);
    const fs::path big = write_wav(folder, "big.wav", 48000, 5000);
    // Rebuilds the key the cache derives from the file's size and modification time. It works only
    // while the files stay unmodified after their load, and only for loads without a target.
    auto key = [](const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return PcmCacheKey{path, static_cast<std::uint64_t>(info.st_size),
                           static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                               static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000,
                           std::nullopt};
    };
    // Room for exactly two of the small files: 2 * 1000 * 8 = 16000 bytes. Reaching the budget
    // evicts nothing; only going beyond it does.
    PcmCache cache(2 * 1000 * kBytesPerFrame);
    ASSERT_TRUE(cache.get_or_load(a, std::nullopt));
    auto held_b = cache.get_or_load(b, std::nullopt);
    ASSERT_TRUE(held_b);
    ASSERT_TRUE(cache.get_or_load(a, std::nullopt)); // a is now newer than b
    // A third entry would bring the total to 24000 bytes, so b, now the oldest, has to go.
    ASSERT_TRUE(cache.get_or_load(c, std::nullopt));
    EXPECT_TRUE(cache.contains(key(a)));
    EXPECT_FALSE(cache.contains(key(b)));
    EXPECT_TRUE(cache.contains(key(c)));
    EXPECT_EQ(cache.total_bytes(), 2 * 1000 * kBytesPerFrame);
    EXPECT_EQ(held_b->samples->size(), 2000u) << "an evicted entry's holders keep their samples";

    // At 40000 bytes this file is over the budget by itself: a and c are both evicted, and it
    // remains as the only entry.
    ASSERT_TRUE(cache.get_or_load(big, std::nullopt));
    EXPECT_EQ(cache.entry_count(), 1u);
    EXPECT_TRUE(cache.contains(key(big)));
    EXPECT_EQ(cache.total_bytes(), 5000 * kBytesPerFrame);
    ASSERT_TRUE(cache.get_or_load(a, std::nullopt));
    EXPECT_FALSE(cache.contains(key(big))) << "the next insertion evicts it";
}

// The extension reaches the decoder in lower case; FFmpeg weighs it in its probe.
TEST(PcmCache, PassesTheExtensionInLowerCase) {
    TempFolder folder;
    const fs::path upper = write_wav(folder, "LOUD.WAV", 48000, 10);
    const fs::path none = write_wav(folder, "plain", 48000, 10);
    // The bytes E9 and C4 do not form valid UTF-8 here, so this name has an extension that cannot
    // be passed on as text.
    fs::copy_file(upper, folder.file("t\xE9st.W\xC4V"));
    CountingCodec counting;
    PcmCache cache(PcmCache::kDefaultMaxBytes, counting.codec());
    for (const fs::path& file : {upper, none, folder.file("t\xE9st.W\xC4V")}) {
        auto pcm = cache.get_or_load(file, std::nullopt);
        ASSERT_TRUE(pcm) << pcm.error().display();
        EXPECT_EQ(pcm->frames, 10u);
    }
    // Hints are recorded in load order. The last two files reach the decoder without one and still
    // decode to all 10 frames.
    EXPECT_EQ(counting.hints, (std::vector<std::optional<std::string>>{"wav", std::nullopt, std::nullopt}));
}

// Every failure reaches the caller in the cache's words and caches nothing,
// so the next request tries again.
TEST(PcmCache, FailsInTheCachesWordsAndCachesNothing) {
    TempFolder folder;
    fs::create_directory(folder.file("folder.wav"));
    std::ofstream(folder.file("words.wav")) << "not audio at all, only words";
    write_wav(folder, "long.wav", 48000, 2000);
    // The folder's path without a trailing separator, since the expected texts add the slash
    // themselves.
    const std::string base = folder.file("").parent_path().string();
    struct Case {
        const char* name;
        std::optional<ResampleTarget> target;
        std::string text;
    };
    // Each case stops at a later stage than the one before: the stat call, the check for a regular
    // file, the probe, and the frame limit during decoding.
    const Case cases[] = {
        {"missing.wav", std::nullopt, "stat " + base + "/missing.wav: No such file or directory (os error 2)"},
        {"folder.wav", std::nullopt, "not a file: " + base + "/folder.wav"},
        {"words.wav", std::nullopt, "decode: probe failed: Invalid data found when processing input"},
        {"long.wav", std::nullopt, "decode: decoded audio exceeds 1000 frames"},
    };
    PcmCache cache(PcmCache::kDefaultMaxBytes,
                   {[](const fs::path& path, const std::optional<std::string>& hint) {
                        // The limit of 1000 frames makes the 2000 frames of long.wav fail without
                        // needing a huge file.
                        return decode_to_pcm(path, hint, {1000});
                    },
                    resample_stereo});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto pcm = cache.get_or_load(folder.file(c.name), c.target);
            ASSERT_FALSE(pcm);
            EXPECT_EQ(pcm.error().display(), "audio io error: " + c.text);
        }
    }
    EXPECT_EQ(cache.entry_count(), 0u);

    PcmCache converting;
    // Here decoding succeeds and the conversion to 0 Hz fails, so the decoded samples must not be
    // left behind as an entry either.
    auto refused = converting.get_or_load(write_wav(folder, "short.wav", 48000, 10), ResampleTarget{0, true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "resample: build converter: invalid sample rate: from 48000 to 0");
    EXPECT_EQ(converting.entry_count(), 0u);
}

// WAV files of 5 s at 8000 Hz cut after 0.347 s, as a copy or a download
// stopped early leaves them: each plays the frames it holds and is named once
// on standard error, however many targets decode it. Whole files, files whose
// data size is unknown and files of other formats say nothing.
TEST(PcmCache, AWavFileCutShortPlaysWhatItHoldsAndIsNamedOnce) {
    constexpr int kRate = 8000;
    constexpr std::size_t kDeclared = 5 * kRate;
    // 0.347 s * 8000 Hz = 2776 frames.
    constexpr std::size_t kHeld = 2776;
    struct Case {
        const char* name;
        int format;
        int channels;
        bool cut;
        std::optional<std::uint32_t> data_size; // written over the header's
        bool named;
    };
    const Case cases[] = {
        {"int16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, true, std::nullopt, true},
        {"float-with-fact.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, true, std::nullopt, true},
        {"extensible-24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1, true, std::nullopt, true},
        {"whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, false, std::nullopt, false},
        {"unknown-size.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, true, 0xFFFF'FFFFU, false},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, true, std::nullopt, false},
    };
    TempFolder folder;
    PcmCache cache;
    for (const Case& c : cases) {
        std::vector<int> interleaved(static_cast<std::size_t>(c.channels) * kDeclared);
        // The largest value is 999 << 20, which still fits a 32-bit int.
        for (std::size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = static_cast<int>((i % 1000) << 20);
        const auto bytes =
            daw::audio_graph::testing::write_with_sndfile(folder, c.name, c.format, c.channels, kRate, interleaved);
        const fs::path file = folder.file(c.name);
        // Offset of the data chunk's four-letter id; the - 1 drops the literal's terminating zero.
        // When nothing is found the result is bytes.size(), which marks the file as not WAV below.
        const std::size_t data = static_cast<std::size_t>(
            std::search(bytes.begin(), bytes.end(), std::begin("data"), std::end("data") - 1) - bytes.begin());
        if (c.data_size) {
            std::fstream patch(file, std::ios::binary | std::ios::in | std::ios::out);
            // The chunk's size follows its 4-byte id and is stored with the low byte first.
            patch.seekp(static_cast<std::streamoff>(data + 4));
            for (int i = 0; i < 4; ++i) patch.put(static_cast<char>(*c.data_size >> (8 * i)));
        }
        const int subtype = c.format & SF_FORMAT_SUBMASK;
        // For example 2 * 2 = 4 for 16-bit stereo, 2 * 4 = 8 for float stereo and 1 * 3 = 3 for
        // 24-bit mono.
        const std::size_t bytes_per_frame = static_cast<std::size_t>(c.channels) *
                                            (subtype == SF_FORMAT_FLOAT ? 4 : subtype == SF_FORMAT_PCM_24 ? 3 : 2);
        const bool is_wav = data < bytes.size();
        // Keeps the id and size (8 bytes) and kHeld whole frames, 2776 * 4 = 11104 bytes for
        // int16.wav. The header still declares the full length. FLAC is compressed, so it is
        // simply cut to a tenth of its bytes.
        if (c.cut) fs::resize_file(file, is_wav ? data + 8 + kHeld * bytes_per_frame : bytes.size() / 10);

        ::testing::internal::CaptureStderr();
        // Three different targets mean three entries and three decodings, all within one capture,
        // so a repeated notice would show up as a second line.
        const auto own = cache.get_or_load(file, std::nullopt);
        const auto converted = cache.get_or_load(file, ResampleTarget{16000, false});
        const auto again = cache.get_or_load(file, ResampleTarget{16000, true});
        // FFmpeg's own log lines, which name no file, are left out.
        std::string lines;
        std::istringstream captured(::testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(captured, line);) {
            if (line.starts_with("[audio-files]")) lines += line + "\n";
        }
        ASSERT_TRUE(own && converted && again) << c.name;
        if (!c.named) {
            EXPECT_EQ(lines, "") << c.name;
            continue;
        }
        // Checked on the load without a target, whose frames are still counted at the file's own
        // rate.
        EXPECT_EQ(own->frames, kHeld) << c.name;
        EXPECT_EQ(lines, "[audio-files] " + file.string() + " is cut short: it holds 2776 of the 40000 frames its " +
                             "header declares (0.347 s of 5.000 s); playing what it holds\n")
            << c.name;
    }
}

// Calls the decoder directly, because the cache would turn a folder away as "not a file" before
// reading. On Linux a directory can be opened for reading, and it is the read that fails, with
// error 21.
TEST(PcmCodec, ReportsAFailedReadWithThePath) {
    TempFolder folder;
    fs::create_directory(folder.file("x.wav"));
    auto decoded = decode_to_pcm(folder.file("x.wav"), "wav");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().detail(), "read " + folder.file("x.wav").string() + ": Is a directory (os error 21)");
}

} // namespace
} // namespace korvanel::audio_files
