#pragma once
// The audio thread's only way out for retired objects: the 256-slot graveyard
// ring with a 192-place backlog in front of it. Audio thread: `retire*`,
// `flush` and the counts; they never allocate or free. When ring and backlog
// are both full an item is abandoned (leaked and counted), never freed there.
// Control thread: `take_graveyard_items`, under its own lock, in retire order.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "daw/audio_api/realtime_reclaim_backlog.hpp"
#include "daw/core/spsc_ring.hpp"
#include "daw/plugin_host/graveyard_item.hpp"

namespace daw::engine {

using plugin_host::GraveyardItem;

class AudioSourceReclaimBacklog {
public:
    static constexpr std::size_t kRingCapacity = 256;
    static constexpr std::size_t kBacklogCapacity = 192;

    AudioSourceReclaimBacklog() : ring_(kRingCapacity), backlog_(kBacklogCapacity) {}

    // ---- Audio thread ----
    // Retires one object, keeping `reserve` backlog places free; abandons it
    // when it fits nowhere. Answers whether it was kept for release.
    template <typename Object>
    bool retire(Object&& object, std::size_t reserve = 0) noexcept {
        return backlog_.retire_or_abandon(
            ring_, GraveyardItem(GraveyardItem::Payload(std::forward<Object>(object))), reserve);
    }
    // Retires `item`, or hands it back when it does not fit with `reserve` places kept free.
    [[nodiscard]] std::optional<GraveyardItem> try_retire(GraveyardItem item, std::size_t reserve) noexcept {
        return backlog_.try_transfer_with_reserve(ring_, std::move(item), reserve);
    }
    void flush() noexcept { backlog_.flush_into(ring_, backlog_.size()); }

    [[nodiscard]] std::size_t backlog_size() const noexcept { return backlog_.size(); }
    [[nodiscard]] std::size_t backlog_free_places() const noexcept { return backlog_.free_places(); }
    // Any thread.
    [[nodiscard]] std::uint64_t abandoned_count() const noexcept { return backlog_.abandoned_count(); }

    // ---- Control thread ----
    [[nodiscard]] std::vector<GraveyardItem> take_graveyard_items();

private:
    core::SpscRing<GraveyardItem> ring_;
    audio_api::RealtimeReclaimBacklog<GraveyardItem> backlog_;
    std::mutex consumer_mutex_;
};

} // namespace daw::engine
