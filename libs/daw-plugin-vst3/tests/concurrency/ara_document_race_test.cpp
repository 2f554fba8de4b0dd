// While the fake ARA plug-in's own thread keeps reading the musical context
// and the samples through the host's readers, the main thread announces
// hundreds of musical context revisions and then runs phase 1: every list the
// thread gets is whole, every sample it reads is the source's, and once
// phase 1 ran it is refused both, never served freed memory.

#include "ara_bridge_document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace daw::plugin_vst3::testing;

// The reader thread's counters once it finished `rounds` rounds.
DtpAraReaderStats after_rounds(const AraCompanion& ara, std::uint64_t rounds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    DtpAraReaderStats stats = ara.reader_stats();
    while (stats.rounds < rounds && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stats = ara.reader_stats();
    }
    EXPECT_GE(stats.rounds, rounds) << "the reader thread stalled";
    return stats;
}

TEST(AraDocumentRace, APlugInThreadReadsThroughUpdatesAndPhaseOne) {
    AraCompanion ara("Ara");
    DtpAraScript script{};
    script.document_flags = DTP_ARA_READER_THREAD;
    ara.configure(script);
    BridgeDocument document(ara);
    ASSERT_EQ(document.assign(), 0);
    after_rounds(ara, 20);

    for (std::uint64_t revision = 2; revision < 402; ++revision) {
        const MusicalContextRevision next(revision);
        ASSERT_EQ(document.update(next), 0) << revision;
    }
    const auto before = after_rounds(ara, ara.reader_stats().rounds + 5);
    ASSERT_EQ(document.phase1(), 0);
    const auto stats = after_rounds(ara, ara.reader_stats().rounds + 20);

    EXPECT_EQ(stats.content_torn, 0u);
    EXPECT_EQ(stats.sample_mismatches, 0u);
    EXPECT_GT(before.content_reads, 0u);
    EXPECT_GT(before.sample_reads, 0u);
    EXPECT_GE(stats.content_refused, before.content_refused + 2 * 20);
    EXPECT_GE(stats.sample_refused, before.sample_refused + 20);
    // Phase 2 destroys the controller, which joins the thread.
    EXPECT_EQ(document.opened.session.close(), 0);
}

} // namespace
