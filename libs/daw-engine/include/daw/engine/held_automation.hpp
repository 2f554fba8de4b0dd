#pragma once
// The automation the playback session sends ahead of the audio thread
// (`MasterCommand::ScheduleAutomation`), kept on the audio thread until the
// block that holds each change's schedule position (the timeline sample run
// on through the audio thread's loop wraps), which applies it at that
// sample's frame; a change whose sample has passed goes at frame 0. A
// transport jump or a new MIDI epoch drops what is kept: the session sends
// the automation of the new position. Audio thread only: room for
// `MasterCommandQueue::kHeldCapacity` commands is reserved at construction,
// and every entry leaves through the command queue's spent ring, so nothing is
// allocated or freed here. A command that finds no room is applied at once by
// the caller.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "daw/engine/apply_master_command.hpp"
#include "daw/engine/master_command_queue.hpp"

namespace daw::engine {

class HeldAutomation {
public:
    // Control thread.
    explicit HeldAutomation(MasterCommandQueue& queue);

    // Takes the entry of a ScheduleAutomation command over; false, with the
    // entry untouched, when every place is taken.
    bool hold(MasterCommandEntry& entry) noexcept;
    // Applies, oldest command first, every kept change whose sample lies
    // before start + frames; a command whose changes are all applied leaves.
    void apply_due(RealtimeCommandContext& context, std::uint64_t start, std::uint32_t frames) noexcept;
    // Lets every kept command go unapplied.
    void drop_all() noexcept;

    [[nodiscard]] std::size_t size() const noexcept { return held_.size(); }

private:
    struct Held {
        MasterCommandEntry entry;
        std::size_t next = 0; // the first change not applied yet
    };

    MasterCommandQueue& queue_;
    std::vector<Held> held_;
};

} // namespace daw::engine
