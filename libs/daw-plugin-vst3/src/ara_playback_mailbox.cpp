/*
 * Carries playback requests from any number of submitters to a transport sink through four bounded
 * queues. submit_raw numbers each request and files it by kind; the drainer takes those numbered
 * below a cutoff, puts them back into submission order and passes them to the sink. Starts, cycle
 * switches and stops are delivered one by one, while positions and cycle ranges shrink to the
 * newest. A request popped too early waits in the drainer, not in the mailbox, so one drainer has
 * to stay with one mailbox.
 */
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"

#include "daw/core/cpu_pause.hpp"
#include "daw/plugin_api/plugin_transport_request.hpp"

#include <algorithm>

namespace daw::plugin_vst3 {
namespace {

using MailboxEntry = PlaybackMailboxEntry;
using MailboxQueue = PlaybackMailbox::Queue;
using HeldMailboxEntry = std::optional<MailboxEntry>;

// Moves the queue's requests made before `cutoff`, oldest first, into the
// batch; the first later one is held back and ends the queue's turn.
void drain_fifo_before_cutoff(MailboxQueue& queue, HeldMailboxEntry& held, std::uint64_t cutoff,
                              std::vector<MailboxEntry>& batch) {
    // The held request left the queue before anything still in it, so it goes first. While it lies
    // at or past the cutoff the queue is left alone, because there is only one slot to hold a
    // request in.
    if (held) {
        if (held->sequence >= cutoff) return;
        batch.push_back(*held);
        held.reset();
    }
    MailboxEntry entry;
    // The count bounds the loop, so submitters that keep pushing during a drain cannot keep it
    // running forever.
    for (std::size_t taken = 0; taken < kPlaybackQueueCapacity && queue.try_pop(entry); ++taken) {
        if (entry.sequence >= cutoff) {
            held = entry;
            return;
        }
        batch.push_back(entry);
    }
}

// Keeps only the newest of the queue's requests made before `cutoff`; the
// others count as superseded.
void drain_newest_before_cutoff(MailboxQueue& queue, HeldMailboxEntry& held, std::uint64_t cutoff,
                                std::vector<MailboxEntry>& batch, std::atomic<std::uint64_t>& superseded) {
    HeldMailboxEntry candidate;
    std::uint64_t looked_at = 0;
    if (held) {
        if (held->sequence >= cutoff) return;
        candidate = held;
        held.reset();
        looked_at = 1;
    }
    MailboxEntry entry;
    for (std::size_t taken = 0; taken < kPlaybackQueueCapacity && queue.try_pop(entry); ++taken) {
        if (entry.sequence >= cutoff) {
            held = entry;
            break;
        }
        ++looked_at;
        // Sequence decides, not queue order: a submitter takes its number before it pushes, so two
        // of them can arrive swapped.
        if (!candidate || entry.sequence > candidate->sequence) candidate = entry;
    }
    // With 4 held, 6 and 9 queued and a cutoff of 8, two requests are looked at, 6 goes into the
    // batch, 4 counts as superseded and 9 becomes the held one.
    if (looked_at > 1) superseded.fetch_add(looked_at - 1, std::memory_order_relaxed);
    if (candidate) batch.push_back(*candidate);
}

plugin_api::PluginTransportRequest playback_transport_request(const MailboxEntry& entry) noexcept {
    switch (static_cast<AraPlaybackRequestKind>(entry.kind)) {
    case AraPlaybackRequestKind::StartPlayback: return plugin_api::StartPlayback{};
    case AraPlaybackRequestKind::StopPlayback: return plugin_api::StopPlayback{};
    case AraPlaybackRequestKind::SetPlaybackPosition: return plugin_api::Locate{entry.first};
    case AraPlaybackRequestKind::SetCycleRange: return plugin_api::SetCycleRange{entry.first, entry.second};
    case AraPlaybackRequestKind::EnableCycle: break;
    }
    return plugin_api::EnableCycle{entry.enable};
}

} // namespace

void PlaybackMailbox::submit_raw(std::int32_t kind, double first, double second) noexcept {
    // Rejects unknown kinds before a sequence number is spent and before the cast to the enum.
    if (kind < 0 || kind > 4) return;
    const std::uint64_t sequence = next_sequence_.fetch_add(1, std::memory_order_relaxed);
    const auto request = static_cast<AraPlaybackRequestKind>(kind);
    // For the cycle switch the first number is the flag: 0.0 turns the cycle off, any other value
    // turns it on.
    const bool enable = request == AraPlaybackRequestKind::EnableCycle && first != 0.0;
    const MailboxEntry entry{static_cast<std::uint8_t>(kind), enable, first, second, sequence};
    MailboxQueue* queue = &transport_queue_;
    std::atomic<std::uint64_t>* pushed_out = &displaced_transport_requests_;
    switch (request) {
    case AraPlaybackRequestKind::StartPlayback:
    case AraPlaybackRequestKind::EnableCycle: break;
    // With a queue of its own, a stop cannot be pushed out by a burst of starts or cycle switches,
    // only by later stops.
    case AraPlaybackRequestKind::StopPlayback: queue = &stop_queue_; break;
    case AraPlaybackRequestKind::SetPlaybackPosition:
        queue = &position_queue_;
        pushed_out = &superseded_positions_;
        break;
    case AraPlaybackRequestKind::SetCycleRange:
        queue = &cycle_range_queue_;
        pushed_out = &superseded_cycle_ranges_;
        break;
    }
    // The new request always gets in: on a full queue the oldest is sacrificed.
    while (!queue->try_push(entry)) {
        // Another submitter may fill the freed cell first, so the push is tried again until it
        // succeeds.
        MailboxEntry oldest;
        if (queue->try_pop(oldest)) {
            pushed_out->fetch_add(1, std::memory_order_relaxed);
        } else {
            core::cpu_pause(); // the oldest cell is still being written by another producer
        }
    }
}

// Reserved once, so a drain within this capacity does not allocate.
PlaybackMailboxDrainer::PlaybackMailboxDrainer() { batch_.reserve(kPlaybackDrainBatchCapacity); }

// The cutoff is read once, up front; requests numbered during the drain, even from inside the
// sink, wait for the next one.
std::size_t PlaybackMailboxDrainer::drain_with_after_edge(PlaybackMailbox& mailbox,
                                                          plugin_api::PluginTransportRequestSink& sink) {
    return drain_before(mailbox, sink, mailbox.next_sequence_.load(std::memory_order_acquire));
}

std::size_t PlaybackMailboxDrainer::drain_before(PlaybackMailbox& mailbox, plugin_api::PluginTransportRequestSink& sink,
                                                 std::uint64_t cutoff) {
    batch_.clear();
    drain_fifo_before_cutoff(mailbox.transport_queue_, held_transport_, cutoff, batch_);
    drain_fifo_before_cutoff(mailbox.stop_queue_, held_stop_, cutoff, batch_);
    drain_newest_before_cutoff(mailbox.position_queue_, held_position_, cutoff, batch_, mailbox.superseded_positions_);
    drain_newest_before_cutoff(mailbox.cycle_range_queue_, held_cycle_range_, cutoff, batch_,
                               mailbox.superseded_cycle_ranges_);
    // The batch is grouped by queue at this point: start 3, stop 5, position 4 must go out as 3,
    // 4, 5.
    if (batch_.size() > 1) {
        std::sort(batch_.begin(), batch_.end(),
                  [](const MailboxEntry& a, const MailboxEntry& b) { return a.sequence < b.sequence; });
    }
    for (const MailboxEntry& entry : batch_) {
        // Counts the attempt, so a request the sink refuses adds to both counters and to the
        // returned total.
        mailbox.delivered_requests_.fetch_add(1, std::memory_order_relaxed);
        if (!sink.submit_transport_request(playback_transport_request(entry))) {
            mailbox.failed_requests_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    const std::size_t delivered = batch_.size();
    batch_.clear();
    return delivered;
}

} // namespace daw::plugin_vst3
