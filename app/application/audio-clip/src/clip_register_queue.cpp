#include "korvanel/audio_clip/clip_register_queue.hpp"

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace korvanel::audio_clip {

namespace clip_register_queue_detail {

// Lock order: the map, then a queue; a queue lock is never held while the
// map is taken.
struct QueueMap {
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<ClipQueue>, std::less<>> queues;
};

// A served ticket whose turn has not come, or a dropped one (none).
struct WaitingJob {
    std::shared_ptr<ClipJobExecutor> executor;
    ClipJob job;
};

struct ClipQueue {
    explicit ClipQueue(std::string id) : clip_id(std::move(id)) {}

    const std::string clip_id;
    std::mutex mutex;
    std::uint64_t next_ticket = 0;
    std::uint64_t now_serving = 0;
    bool turn_held = false;   // now_serving's job is with its executor or running
    bool handing_on = false;  // a thread runs `hand_on`; others leave the work to it
    std::map<std::uint64_t, std::optional<WaitingJob>> waiting;

    // Called with `lock` held after any change: while no turn is held, hands
    // the job of the ticket now served to its executor, skipping dropped
    // numbers. The turns that end meanwhile (even inside `submit`) only count
    // on, so hand-offs never nest.
    static void hand_on(const std::shared_ptr<QueueMap>& map, const std::shared_ptr<ClipQueue>& queue,
                        std::unique_lock<std::mutex> lock) {
        if (queue->handing_on) return;
        queue->handing_on = true;
        while (!queue->turn_held) {
            auto next = queue->waiting.find(queue->now_serving);
            if (next == queue->waiting.end()) break;
            std::optional<WaitingJob> waiting = std::move(next->second);
            queue->waiting.erase(next);
            if (!waiting) {
                ++queue->now_serving;
                continue;
            }
            queue->turn_held = true;
            lock.unlock();
            try {
                const std::shared_ptr<ClipJobExecutor> executor = std::move(waiting->executor);
                executor->submit([turn = TurnAdvance(map, queue), job = std::move(waiting->job)]() mutable {
                    const TurnAdvance running = std::move(turn);
                    job();
                });
            } catch (const std::exception&) {
                // The job could not be wrapped; its turn ended with the wrapper.
            }
            waiting.reset();
            lock.lock();
        }
        queue->handing_on = false;
        const bool idle = !queue->turn_held && queue->now_serving == queue->next_ticket;
        lock.unlock();
        if (idle) forget_if_idle(*map, queue);
    }

    static void forget_if_idle(QueueMap& map, const std::shared_ptr<ClipQueue>& queue) {
        const std::scoped_lock map_lock(map.mutex);
        const auto found = map.queues.find(queue->clip_id);
        if (found == map.queues.end() || found->second != queue) return;
        {
            const std::scoped_lock lock(queue->mutex);
            // A ticket drawn since, or a hand-off under way, keeps the entry.
            if (queue->turn_held || queue->handing_on || queue->now_serving != queue->next_ticket) return;
        }
        map.queues.erase(found);
    }

    static void end_turn(const std::shared_ptr<QueueMap>& map, const std::shared_ptr<ClipQueue>& queue) {
        std::unique_lock lock(queue->mutex);
        queue->turn_held = false;
        ++queue->now_serving;
        hand_on(map, queue, std::move(lock));
    }

    static void enqueue(const std::shared_ptr<QueueMap>& map, const std::shared_ptr<ClipQueue>& queue,
                        std::uint64_t number, std::optional<WaitingJob> job) {
        std::unique_lock lock(queue->mutex);
        queue->waiting.emplace(number, std::move(job));
        hand_on(map, queue, std::move(lock));
    }
};

} // namespace clip_register_queue_detail

using clip_register_queue_detail::ClipQueue;
using clip_register_queue_detail::QueueMap;
using clip_register_queue_detail::WaitingJob;

TurnAdvance::TurnAdvance(std::shared_ptr<QueueMap> map, std::shared_ptr<ClipQueue> queue) noexcept
    : map_(std::move(map)), queue_(std::move(queue)) {}

TurnAdvance::~TurnAdvance() {
    if (queue_) ClipQueue::end_turn(map_, queue_);
}

Ticket::Ticket(std::shared_ptr<QueueMap> map, std::shared_ptr<ClipQueue> queue, std::uint64_t number) noexcept
    : map_(std::move(map)), queue_(std::move(queue)), number_(number) {}

Ticket::~Ticket() {
    if (queue_) ClipQueue::enqueue(map_, queue_, number_, std::nullopt);
}

void Ticket::serve(std::shared_ptr<ClipJobExecutor> executor, ClipJob operation) && {
    const std::shared_ptr<QueueMap> map = std::move(map_);
    const std::shared_ptr<ClipQueue> queue = std::move(queue_);
    ClipQueue::enqueue(map, queue, number_, WaitingJob{std::move(executor), std::move(operation)});
}

ClipRegisterQueues::ClipRegisterQueues() : map_(std::make_shared<QueueMap>()) {}

ClipRegisterQueues& ClipRegisterQueues::process_wide() {
    // Never destroyed, so that no job can find it gone after static destruction.
    static ClipRegisterQueues* const queues = new ClipRegisterQueues();
    return *queues;
}

Ticket ClipRegisterQueues::take_ticket(std::string_view clip_id) {
    const std::scoped_lock map_lock(map_->mutex);
    auto found = map_->queues.find(clip_id);
    if (found == map_->queues.end()) {
        found = map_->queues.emplace(std::string(clip_id), std::make_shared<ClipQueue>(std::string(clip_id))).first;
    }
    std::shared_ptr<ClipQueue> queue = found->second;
    std::uint64_t number = 0;
    {
        const std::scoped_lock lock(queue->mutex);
        number = queue->next_ticket++;
    }
    return Ticket(map_, std::move(queue), number);
}

bool ClipRegisterQueues::holds_queue(std::string_view clip_id) const {
    const std::scoped_lock map_lock(map_->mutex);
    return map_->queues.contains(clip_id);
}

} // namespace korvanel::audio_clip
