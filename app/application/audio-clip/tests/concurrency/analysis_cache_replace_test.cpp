#include "korvanel/audio_clip/analysis_cache.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "daw/testing/temporary_folder.hpp"

namespace korvanel::audio_clip {
namespace {

using audio_analysis::TransientAnalysis;

// A reader that meets the entry while a writer replaces it again and again,
// with payloads of different lengths, finds one of them whole every time.
TEST(AnalysisCacheReplace, ReadersNeverSeeHalfAnEntry) {
    daw::testing::TemporaryFolder folder{"korvanel-analysis-replace"};
    const auto entry = folder.path() / "audio-analysis" / "entry-v1.json";
    TransientAnalysis short_one{{4800}, false, 0.5, 48000, 96000};
    TransientAnalysis long_one = short_one;
    for (std::uint64_t i = 0; i < 4000; ++i) long_one.transient_frames.push_back(9600 + 240 * i);
    audio_analysis::write_cached_analysis(entry, 1, short_one);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) audio_analysis::write_cached_analysis(entry, 1, i % 2 == 0 ? long_one : short_one);
        done = true;
    });
    int reads = 0;
    int misses = 0;
    while (!done || reads == 0) {
        const auto read = audio_analysis::read_cached_analysis<TransientAnalysis>(entry, 1);
        ++reads;
        if (!read || (*read != short_one && *read != long_one)) ++misses;
    }
    writer.join();
    EXPECT_EQ(misses, 0) << "of " << reads << " reads";
}

} // namespace
} // namespace korvanel::audio_clip
