// Many callers at once: misses of one key decode once and share the result,
// failures reach every waiter, and no file work happens under the cache lock.

#include "korvanel/audio_files/pcm_cache.hpp"

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../pcm_test_files.hpp"

namespace korvanel::audio_files {
namespace {

namespace fs = std::filesystem;
using daw::audio_graph::testing::TempFolder;
using testing::write_wav;

constexpr int kThreads = 32;

// A decoder that holds its first call until every caller has started, so that
// they all arrive while the file is being decoded.
struct GatedDecoder {
    std::atomic<int> started{0};
    std::atomic<int> decodes{0};
    bool fail = false;

    PcmCodec codec() {
        return {[this](const fs::path& path, const std::optional<std::string>& hint)
                    -> std::expected<DecodedPcm, AudioError> {
                    ++decodes;
                    while (started.load() < kThreads) std::this_thread::yield();
                    // Give the last callers time to pass from `started` into the
                    // cache: one that arrives after a failure has ended starts a
                    // decode of its own, as it should, so the wait must outlast a
                    // thread that a loaded machine leaves unscheduled for a while.
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    if (fail) return std::unexpected(AudioError::io_error("decode: probe failed: refused"));
                    return decode_to_pcm(path, hint);
                },
                resample_stereo};
    }
};

// Thread i asks for `targets[i % targets.size()]`.
std::vector<std::expected<CachedPcm, AudioError>> load_from_every_thread(
    PcmCache& cache, GatedDecoder& decoder, const fs::path& file,
    const std::vector<std::optional<ResampleTarget>>& targets = {ResampleTarget{44100, false}}) {
    std::vector<std::expected<CachedPcm, AudioError>> results(kThreads, std::unexpected(AudioError::io_error("")));
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            ++decoder.started;
            results[static_cast<std::size_t>(i)] =
                cache.get_or_load(file, targets[static_cast<std::size_t>(i) % targets.size()]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
}

TEST(PcmCacheSingleFlight, ThirtyTwoCallersOfOneFileDecodeItOnceAndShareIt) {
    TempFolder folder;
    const fs::path file = write_wav(folder, "a.wav", 48000, 48000);
    GatedDecoder decoder;
    PcmCache cache(PcmCache::kDefaultMaxBytes, decoder.codec());
    const auto results = load_from_every_thread(cache, decoder, file);
    EXPECT_EQ(decoder.decodes, 1);
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->samples, results.front()->samples) << "one shared sample vector";
    }
    EXPECT_EQ(cache.entry_count(), 1u);
}

// Live clips (polynomial quality), an export (windowed sinc) and the file's
// own rate all take the one decoding when the file is at the rate they ask for.
TEST(PcmCacheSingleFlight, CallersOfEveryTargetAtTheFilesRateShareOneDecoding) {
    TempFolder folder;
    const fs::path file = write_wav(folder, "a.wav", 48000, 48000);
    GatedDecoder decoder;
    PcmCache cache(PcmCache::kDefaultMaxBytes, decoder.codec());
    const auto results = load_from_every_thread(
        cache, decoder, file, {ResampleTarget{48000, false}, ResampleTarget{48000, true}, std::nullopt});
    EXPECT_EQ(decoder.decodes, 1);
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->samples, results.front()->samples);
    }
    EXPECT_EQ(cache.entry_count(), 3u);
}

TEST(PcmCacheSingleFlight, AFailureReachesEveryWaiterAndIsNotCached) {
    TempFolder folder;
    const fs::path file = write_wav(folder, "a.wav", 48000, 100);
    GatedDecoder decoder;
    decoder.fail = true;
    PcmCache cache(PcmCache::kDefaultMaxBytes, decoder.codec());
    const auto results = load_from_every_thread(cache, decoder, file);
    EXPECT_EQ(decoder.decodes, 1);
    for (const auto& result : results) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().detail(), "decode: probe failed: refused");
    }
    EXPECT_EQ(cache.entry_count(), 0u);
    decoder.fail = false;
    EXPECT_TRUE(cache.get_or_load(file, ResampleTarget{44100, false}));
    EXPECT_EQ(decoder.decodes, 2) << "the next request tries again";
}

// While one file decodes, another is loaded and hit through the same cache; if
// the lock were held during the decode, the decode would wait for ever (here,
// 20 s and a failure).
TEST(PcmCacheSingleFlight, FileWorkRunsOutsideTheLock) {
    TempFolder folder;
    const fs::path slow = write_wav(folder, "slow.wav", 48000, 100);
    const fs::path quick = write_wav(folder, "quick.wav", 48000, 100);
    std::mutex mutex;
    std::condition_variable changed;
    bool slow_started = false;
    bool quick_done = false;
    PcmCache cache(PcmCache::kDefaultMaxBytes,
                   {[&](const fs::path& path, const std::optional<std::string>& hint) {
                        if (path == slow) {
                            std::unique_lock lock(mutex);
                            slow_started = true;
                            changed.notify_all();
                            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return quick_done; }));
                        }
                        return decode_to_pcm(path, hint);
                    },
                    resample_stereo});
    std::thread slow_loader([&] { EXPECT_TRUE(cache.get_or_load(slow, std::nullopt)); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slow_started; });
    }
    EXPECT_TRUE(cache.get_or_load(quick, std::nullopt));
    EXPECT_TRUE(cache.get_or_load(quick, std::nullopt));
    {
        std::lock_guard lock(mutex);
        quick_done = true;
        changed.notify_all();
    }
    slow_loader.join();
    EXPECT_EQ(cache.entry_count(), 2u);
}

} // namespace
} // namespace korvanel::audio_files
