/*
 * Builds the errors for musical values that a process context may not hold, turns them into text,
 * and tests cycle ranges. A factory sets the kind and just the fields that kind uses, and the two
 * text methods switch on the kind to read the same fields back. A new kind therefore needs its
 * factory and both switches changed together.
 */
#include "daw/transport/process_context.hpp"

#include <cmath>

#include "daw/core/number_display.hpp"

namespace daw::transport {

using daw::core::display_number;

bool CycleRange::is_valid() const noexcept {
    // The end needs its own finite test because an infinite end would pass the comparisons. A
    // start of 0 is allowed, while an empty range such as 4..4 is not.
    return std::isfinite(start_quarters) && std::isfinite(end_quarters) && start_quarters >= 0.0 &&
           start_quarters < end_quarters;
}

ProcessContextError ProcessContextError::invalid_tempo(float tempo_bpm) noexcept {
    ProcessContextError e(Kind::InvalidTempo);
    e.tempo_bpm_ = tempo_bpm;
    return e;
}

ProcessContextError ProcessContextError::invalid_musical_position(double quarters) noexcept {
    ProcessContextError e(Kind::InvalidMusicalPosition);
    // The position, bar and cycle kinds share first_, so its meaning depends on kind_.
    e.first_ = quarters;
    return e;
}

ProcessContextError ProcessContextError::invalid_bar_position(double bar_start_quarters) noexcept {
    ProcessContextError e(Kind::InvalidBarPosition);
    e.first_ = bar_start_quarters;
    return e;
}

ProcessContextError ProcessContextError::invalid_time_signature(std::uint32_t numerator,
                                                                std::uint32_t denominator) noexcept {
    ProcessContextError e(Kind::InvalidTimeSignature);
    e.numerator_ = numerator;
    e.denominator_ = denominator;
    return e;
}

ProcessContextError ProcessContextError::invalid_cycle_range(double start_quarters, double end_quarters) noexcept {
    ProcessContextError e(Kind::InvalidCycleRange);
    // Both ends are kept, since either one or their order may be at fault.
    e.first_ = start_quarters;
    e.second_ = end_quarters;
    return e;
}

std::string ProcessContextError::display() const {
    switch (kind_) {
    case Kind::InvalidTempo:
        return "tempo must be finite and positive: " + display_number(tempo_bpm_);
    case Kind::InvalidMusicalPosition:
        return "musical position must be finite and non-negative: " + display_number(first_);
    case Kind::InvalidBarPosition:
        return "bar position must be finite and non-negative: " + display_number(first_);
    case Kind::InvalidTimeSignature:
        return "time signature must have positive numerator and denominator: " + std::to_string(numerator_) + "/" +
               std::to_string(denominator_);
    case Kind::InvalidCycleRange:
        return "cycle range must be finite and increasing: " + display_number(first_) + ".." +
               display_number(second_);
    }
    // Reached only when kind_ matches no case. Leaving out a default lets compilers warn about an
    // unhandled kind.
    return {};
}

// Names the kind and its fields where display() gives a sentence: a 0/4 signature reads
// "InvalidTimeSignature { numerator: 0, denominator: 4 }" here and ends in "0/4" there.
std::string ProcessContextError::diagnostic() const {
    switch (kind_) {
    case Kind::InvalidTempo:
        return "InvalidTempo { tempo_bpm: " + display_number(tempo_bpm_) + " }";
    case Kind::InvalidMusicalPosition:
        return "InvalidMusicalPosition { quarters: " + display_number(first_) + " }";
    case Kind::InvalidBarPosition:
        // The field label is the same as for a musical position, so only the kind name tells the
        // two apart.
        return "InvalidBarPosition { quarters: " + display_number(first_) + " }";
    case Kind::InvalidTimeSignature:
        return "InvalidTimeSignature { numerator: " + std::to_string(numerator_) +
               ", denominator: " + std::to_string(denominator_) + " }";
    case Kind::InvalidCycleRange:
        return "InvalidCycleRange { start_quarters: " + display_number(first_) +
               ", end_quarters: " + display_number(second_) + " }";
    }
    return {};
}

} // namespace daw::transport
