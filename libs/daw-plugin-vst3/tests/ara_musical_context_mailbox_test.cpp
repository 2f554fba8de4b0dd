// The one-slot hand-over of process timelines to an ARA bridge: only a newer
// revision gets in, and it displaces an older pending one.

#include "daw/plugin_vst3/ara/musical_context_mailbox.hpp"

#include "daw/transport/process_timeline.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using daw::plugin_vst3::MusicalContextMailbox;
using daw::transport::ProcessTimeline;

// The two maps are empty and alike in each timeline, so the revision is all that tells one from
// another in these tests.
std::shared_ptr<const ProcessTimeline> timeline_at(std::uint64_t revision) {
    auto timeline = ProcessTimeline::new_with_revision(revision, {}, {}, std::nullopt);
    return std::make_shared<const ProcessTimeline>(*timeline);
}

// The mailbox starts at 3, the revision the bridge already has. Of 3, 5, 7, 6, 7 and null, only 5
// and 7 get in, and 7 pushes out the 5 still waiting.
TEST(MusicalContextMailbox, KeepsTheNewestRevisionAndRefusesOlderOrEqualOnes) {
    MusicalContextMailbox mailbox(3);
    EXPECT_EQ(mailbox.submit(timeline_at(3)), MusicalContextMailbox::RefusedAsStale)
        << "the bridge's own first revision is not newer";
    EXPECT_EQ(mailbox.submit(timeline_at(5)), MusicalContextMailbox::Queued);
    EXPECT_EQ(mailbox.submit(timeline_at(7)), MusicalContextMailbox::QueuedDisplacingOlder);
    EXPECT_EQ(mailbox.submit(timeline_at(6)), MusicalContextMailbox::RefusedAsStale);
    EXPECT_EQ(mailbox.submit(timeline_at(7)), MusicalContextMailbox::RefusedAsStale);
    EXPECT_EQ(mailbox.submit(nullptr), MusicalContextMailbox::RefusedAsStale);
    EXPECT_EQ(mailbox.newest_submitted_revision(), 7u);
    EXPECT_EQ(mailbox.replaced(), 1u);
    // The four refusals are 3, 6, the second 7 and the null pointer, which is counted as stale
    // rather than dereferenced.
    EXPECT_EQ(mailbox.stale(), 4u);

    const auto pending = mailbox.take_current();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->revision(), 7u);
    EXPECT_EQ(mailbox.take_current(), nullptr) << "taking empties the slot";
}

TEST(MusicalContextMailbox, TheLastAppliedRevisionOnlyRises) {
    MusicalContextMailbox mailbox(2);
    EXPECT_EQ(mailbox.last_applied_revision(), 2u);
    // The late 4 still counts as applied, giving two, but must not pull the revision back from 9.
    // A failure leaves the revision alone.
    mailbox.record_applied(9);
    mailbox.record_applied(4);
    mailbox.record_failed();
    EXPECT_EQ(mailbox.last_applied_revision(), 9u);
    EXPECT_EQ(mailbox.applied(), 2u);
    EXPECT_EQ(mailbox.failed(), 1u);
}

} // namespace
