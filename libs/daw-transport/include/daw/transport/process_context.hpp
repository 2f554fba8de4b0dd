#pragma once
// The musical context of one audio block as sources and plug-ins receive it,
// the cycle (loop) range it may carry, and the error that names which part of a
// context is invalid. Plain values: any thread, no allocation except for the
// error's texts.

#include <cstdint>
#include <optional>
#include <string>

namespace daw::transport {

struct CycleRange {
    double start_quarters = 0.0;
    double end_quarters = 0.0;
    bool active = false; // whether the loop is switched on

    // Finite ends, a start that is not negative and lies before the end.
    [[nodiscard]] bool is_valid() const noexcept;

    bool operator==(const CycleRange&) const = default;
};

struct ProcessContext {
    // Where the block stands musically. Always present in a context a timeline
    // builds; absent only in the fallback contexts of nodes given no context.
    struct Musical {
        double quarters = 0.0;           // position of the block's first sample
        double bar_start_quarters = 0.0; // start of the bar holding that position
        std::optional<CycleRange> cycle;
        std::uint32_t numerator = 4;
        std::uint32_t denominator = 4;

        bool operator==(const Musical&) const = default;
    };

    std::optional<Musical> musical;
    std::uint64_t sample_position = 0; // absolute sample of the block start
    std::uint32_t sample_rate = 0;
    std::uint32_t frames = 0;
    float tempo_bpm = 120.0f; // the tempo at the block start
    bool playing = false;

    bool operator==(const ProcessContext&) const = default;
};

class ProcessContextError {
public:
    enum class Kind : std::uint8_t {
        InvalidTempo = 0,
        InvalidMusicalPosition = 1,
        InvalidBarPosition = 2,
        InvalidTimeSignature = 3,
        InvalidCycleRange = 4,
    };

    [[nodiscard]] static ProcessContextError invalid_tempo(float tempo_bpm) noexcept;
    [[nodiscard]] static ProcessContextError invalid_musical_position(double quarters) noexcept;
    [[nodiscard]] static ProcessContextError invalid_bar_position(double bar_start_quarters) noexcept;
    [[nodiscard]] static ProcessContextError invalid_time_signature(std::uint32_t numerator,
                                                                    std::uint32_t denominator) noexcept;
    [[nodiscard]] static ProcessContextError invalid_cycle_range(double start_quarters, double end_quarters) noexcept;

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] float tempo_bpm() const noexcept { return tempo_bpm_; }
    // The musical position, or the bar start for `InvalidBarPosition`.
    [[nodiscard]] double quarters() const noexcept { return first_; }
    [[nodiscard]] std::uint32_t numerator() const noexcept { return numerator_; }
    [[nodiscard]] std::uint32_t denominator() const noexcept { return denominator_; }
    [[nodiscard]] double start_quarters() const noexcept { return first_; }
    [[nodiscard]] double end_quarters() const noexcept { return second_; }

    // "cycle range must be finite and increasing: 4..4" and the like.
    [[nodiscard]] std::string display() const;
    // The variant with its fields: "InvalidCycleRange { start_quarters: 4, end_quarters: 4 }".
    [[nodiscard]] std::string diagnostic() const;

    bool operator==(const ProcessContextError&) const = default;

private:
    explicit ProcessContextError(Kind kind) noexcept : kind_(kind) {}

    Kind kind_;
    float tempo_bpm_ = 0.0f;
    double first_ = 0.0;
    double second_ = 0.0;
    std::uint32_t numerator_ = 0;
    std::uint32_t denominator_ = 0;
};

} // namespace daw::transport
