// A plug-in thread calls the content-access and audio-access tables while the
// main thread replaces the session's musical context ten thousand times:
// every content reader holds one revision whole, revisions never go back,
// and the samples read stay the source's.

#include "ara_host_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
namespace shim = daw::plugin_vst3::ara_shim;

TEST(AraHostTablesRace, APlugInThreadReadsWholeRevisionsWhileTheyAreReplaced) {
    InstalledHostSession host;
    constexpr std::uint64_t kReplacements = 10'000;
    // Set with release and read with acquire, and only after the last replacement or a refused
    // one.
    std::atomic<bool> replaced_all{false};
    std::uint64_t content_reads = 0;
    std::uint64_t torn = 0;
    std::uint64_t went_back = 0;
    std::uint64_t bad_samples = 0;

    std::thread plugin([&] {
        const auto& content = host.content();
        const auto& audio = host.audio();
        const auto context = host.session.musical_context_host_ref();
        auto* sample_reader =
            audio.createAudioReaderForSource(host.audio_ref(), host.session.audio_source_host_ref(), 0);
        std::vector<float> left(64), right(64);
        void* const buffers[] = {left.data(), right.data()};
        std::int64_t newest = 0;
        // Goes on for as long as revisions are being replaced, and for at least 200 rounds even if
        // the main thread is done before this thread gets going.
        for (std::uint64_t round = 0; !replaced_all.load(std::memory_order_acquire) || round < 200; ++round) {
            auto* tempo = content.createMusicalContextContentReader(host.content_ref(), context, 20, nullptr);
            auto* bars = content.createMusicalContextContentReader(host.content_ref(), context, 21, nullptr);
            const auto tempo_seen =
                tempo_revision(read_all<ara::ARAContentTempoEntry>(content, host.content_ref(), tempo));
            const auto bars_seen =
                bar_revision(read_all<ara::ARAContentBarSignature>(content, host.content_ref(), bars));
            content.destroyContentReader(host.content_ref(), tempo);
            content.destroyContentReader(host.content_ref(), bars);
            ++content_reads;
            // A negative revision means that the entries one reader gave did not belong together.
            if (tempo_seen < 0 || bars_seen < 0) ++torn;
            // The bar reader was made after the tempo reader.
            if (tempo_seen < newest || bars_seen < tempo_seen) ++went_back;
            // Carries the newest revision into the next round. If this round saw tempo 7 and bars
            // 9, a tempo of 8 in the next would count as going back.
            newest = std::max(newest, bars_seen);

            // Positions run from -50 to 1049, so some reads begin before the source. Round 0 reads
            // frames -50 to 13, and its first 50 must be silent.
            const auto position = static_cast<std::int64_t>(round * 37 % 1100) - 50;
            if (audio.readAudioSamples(host.audio_ref(), sample_reader, position, 64, buffers) == 0) {
                // A refused read counts as one bad sample, and the comparison is skipped because
                // the buffers may hold an earlier round's data.
                ++bad_samples;
                continue;
            }
            for (std::int64_t j = 0; j < 64; ++j) {
                const std::int64_t source = position + j;
                const float expected = source >= 0 && source < InstalledHostSession::kSamples
                                           ? static_cast<float>(source)
                                           : 0.0f;
                // The left channel holds the frame's own index and the right its negative, so a
                // shifted read or swapped channels show up. Outside the source -0.0f equals 0.0f,
                // so silence passes on both sides.
                if (left[static_cast<std::size_t>(j)] != expected || right[static_cast<std::size_t>(j)] != -expected) {
                    ++bad_samples;
                }
            }
        }
        audio.destroyAudioReader(host.audio_ref(), sample_reader);
    });

    for (std::uint64_t revision = 2; revision < 2 + kReplacements; ++revision) {
        const MusicalContextRevision next(revision);
        if (!shim::replace_musical_context(host.session, &next.content)) {
            // Records the failure and leaves the loop instead of returning: the flag must still be
            // set and the thread joined, since destroying a joinable std::thread ends the program.
            ADD_FAILURE() << "revision " << revision << " was refused";
            break;
        }
    }
    replaced_all.store(true, std::memory_order_release);
    plugin.join();

    // The counters are plain integers written by the other thread, so they may be read only after
    // the join.
    EXPECT_GT(content_reads, 0u);
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(went_back, 0u);
    EXPECT_EQ(bad_samples, 0u);
    // Replacements start at revision 2, so the ten thousandth is 10001.
    EXPECT_EQ(installed_revision(host.session), 1 + kReplacements);
}

} // namespace
