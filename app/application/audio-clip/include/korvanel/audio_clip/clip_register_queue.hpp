#pragma once
// The per-clip order of the clip runtime commands. The command thread takes a
// numbered ticket for a clip id (`take_ticket`) and serves it with the clip's
// job; each clip's jobs reach their executor one at a time in ticket order,
// different clips' jobs independently. No thread waits for a turn: the end of
// a turn hands the next waiting job on. A ticket dropped unserved, or a job
// its executor refuses or drops unrun, skips its number; a job that throws
// still ends its turn. A clip's entry lives from its first ticket until its
// queue is idle again, and numbering then starts at 0 afresh. Any thread; no
// lock is held while a job runs or is handed to its executor.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvanel/audio_clip/clip_job_executor.hpp"

namespace korvanel::audio_clip {

namespace clip_register_queue_detail {
struct ClipQueue;
struct QueueMap;
} // namespace clip_register_queue_detail

// The turn of a clip, held by the job handed to the executor and then by the
// running operation; destroying it ends the turn (dropped unrun, returned or
// thrown alike).
class TurnAdvance {
public:
    TurnAdvance(TurnAdvance&& other) noexcept = default;
    TurnAdvance& operator=(TurnAdvance&&) = delete;
    ~TurnAdvance();

private:
    friend struct clip_register_queue_detail::ClipQueue;
    TurnAdvance(std::shared_ptr<clip_register_queue_detail::QueueMap> map,
                std::shared_ptr<clip_register_queue_detail::ClipQueue> queue) noexcept;

    std::shared_ptr<clip_register_queue_detail::QueueMap> map_;
    std::shared_ptr<clip_register_queue_detail::ClipQueue> queue_;
};

// One place in a clip's order. Serving consumes it; dropping it unserved skips
// its number.
class Ticket {
public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    [[nodiscard]] std::uint64_t number() const noexcept { return number_; }

    // Queues `operation` under this ticket; once every earlier ticket of the
    // clip has had its turn, it is handed to `executor` (maybe on this thread,
    // before this returns).
    void serve(std::shared_ptr<ClipJobExecutor> executor, ClipJob operation) &&;

private:
    friend class ClipRegisterQueues;
    Ticket(std::shared_ptr<clip_register_queue_detail::QueueMap> map,
           std::shared_ptr<clip_register_queue_detail::ClipQueue> queue, std::uint64_t number) noexcept;

    std::shared_ptr<clip_register_queue_detail::QueueMap> map_;
    std::shared_ptr<clip_register_queue_detail::ClipQueue> queue_;
    std::uint64_t number_ = 0;
};

class ClipRegisterQueues {
public:
    ClipRegisterQueues();

    // The queues of the process, created on first use and never torn down.
    [[nodiscard]] static ClipRegisterQueues& process_wide();

    // The next number of the clip (ids compared byte for byte), drawn while
    // the map is held so that an idle entry cannot be removed in between.
    [[nodiscard]] Ticket take_ticket(std::string_view clip_id);

    // Whether the clip has an entry: a ticket of it is outstanding or its turn runs.
    [[nodiscard]] bool holds_queue(std::string_view clip_id) const;

private:
    std::shared_ptr<clip_register_queue_detail::QueueMap> map_;
};

} // namespace korvanel::audio_clip
