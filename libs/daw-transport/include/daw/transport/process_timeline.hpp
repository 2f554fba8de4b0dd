#pragma once
// The musical picture a block is rendered against: tempo map, time-signature
// map, optional cycle range and a revision chosen by its creator. Built on a
// control thread (only the cycle can be refused) and immutable afterwards;
// the audio thread calls `context_for_block` once per block, which neither
// allocates nor locks. A context that fails its checks is a broken invariant
// and stops the process: maps built here always yield valid contexts.

#include <cstdint>
#include <expected>
#include <optional>

#include "daw/transport/process_context.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"

namespace daw::transport {

class ProcessTimeline {
public:
    // 120 bpm, 4/4, no cycle, revision 0.
    ProcessTimeline() = default;

    // Refuses a cycle that is not valid with `InvalidCycleRange`.
    [[nodiscard]] static std::expected<ProcessTimeline, ProcessContextError> new_with_revision(
        std::uint64_t revision, TempoMap tempo_map, TimeSignatureMap time_signatures,
        std::optional<CycleRange> cycle);
    // `new_with_revision` with revision 0.
    [[nodiscard]] static std::expected<ProcessTimeline, ProcessContextError> create(
        TempoMap tempo_map, TimeSignatureMap time_signatures, std::optional<CycleRange> cycle);

    [[nodiscard]] const TempoMap& tempo_map() const noexcept { return tempo_map_; }
    [[nodiscard]] const TimeSignatureMap& time_signatures() const noexcept { return time_signatures_; }
    [[nodiscard]] const std::optional<CycleRange>& cycle() const noexcept { return cycle_; }
    [[nodiscard]] std::uint64_t revision() const noexcept { return revision_; }

    // Audio thread: the context of the block starting at `sample_position`,
    // always with its musical part.
    [[nodiscard]] ProcessContext context_for_block(std::uint64_t sample_position, std::uint32_t sample_rate,
                                                   std::uint32_t frames, bool playing) const noexcept;

private:
    TempoMap tempo_map_;
    TimeSignatureMap time_signatures_;
    std::optional<CycleRange> cycle_;
    std::uint64_t revision_ = 0;
};

} // namespace daw::transport
