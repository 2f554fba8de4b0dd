#pragma once
// Where the session's transport position comes from: the running audio
// engine's sample counter (a clock source), or wall time measured from an
// anchor while no engine runs. The session settles the transport through it
// (brings it up to now), and asks it for the current sample rate and sample
// position. Engine worker thread only; the engine's clock block is written by
// the audio thread and read here without a lock (a read may see the previous
// block's position, which the next settle catches up). The audio thread wraps
// at the loop end on its own; the clock learns of it from the engine's
// schedule position, which runs on through every wrap, mapped back onto the
// timeline by the transport's loop from where the clock last stood.

#include "korvanel/playback/monotonic_clock.hpp"

#include "korvanel/engine_event/transport_payloads.hpp"

#include "daw/engine/shared_audio_clock.hpp"
#include "daw/transport/transport.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

namespace korvanel::playback {

// Who drives the transport (the snapshot's "syncMode"); only internal is produced by this system.
using engine_event::TransportSyncMode;

// The transport snapshot reads only `mode`.
struct ExternalSyncStatus {
    std::uint64_t value = 0;
    TransportSyncMode mode = TransportSyncMode::Internal;
    bool flag = true;

    friend bool operator==(const ExternalSyncStatus&, const ExternalSyncStatus&) = default;
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    [[nodiscard]] virtual std::uint64_t current_sample() const = 0;
    // The position run on through every loop wrap since the last jump; the
    // sample itself for a source that never wraps.
    [[nodiscard]] virtual std::uint64_t current_schedule_sample() const { return current_sample(); }
    // 0 while the engine has no rate yet.
    [[nodiscard]] virtual std::uint32_t current_sample_rate() const = 0;
    [[nodiscard]] virtual ExternalSyncStatus external_sync_status() const { return {}; }
};

// The running audio engine's clock block: the position the audio thread
// advances by every block's frames, and the engine's rate.
class InternalClockSource final : public ClockSource {
public:
    explicit InternalClockSource(std::shared_ptr<const daw::engine::SharedAudioClock> clock)
        : clock_(std::move(clock)) {}

    [[nodiscard]] std::uint64_t current_sample() const override { return clock_->position(); }
    [[nodiscard]] std::uint64_t current_schedule_sample() const override { return clock_->schedule_position(); }
    [[nodiscard]] std::uint32_t current_sample_rate() const override { return clock_->sample_rate(); }
    // Which engine it follows: a new engine brings a new block.
    [[nodiscard]] const daw::engine::SharedAudioClock* clock_block() const noexcept { return clock_.get(); }

private:
    std::shared_ptr<const daw::engine::SharedAudioClock> clock_;
};

inline constexpr std::uint32_t kFallbackSampleRate = 48000;

class PlaybackClock {
public:
    // The wall clock at 48000, anchored now.
    explicit PlaybackClock(std::shared_ptr<const MonotonicClock> time = steady_monotonic_clock());

    // Follows `source` from now on; a previous source is dropped.
    void set_source(std::unique_ptr<ClockSource> source);
    // The wall clock at `sample_rate` (48000 for 0), anchored now; a previous source is dropped.
    void set_wall_clock_fallback(std::uint32_t sample_rate);

    struct Settled {
        daw::transport::TransportAdvance advance;
        std::chrono::nanoseconds elapsed{0};
    };
    // Brings the transport up to now: by the wall time since the anchor, or to
    // the source's schedule sample, the loop wraps on the way included (Idle
    // while the source has no rate).
    Settled settle(daw::transport::Transport& transport);
    // A jump to the transport's position: the anchor (or the source's last
    // settle) becomes now, and the engine's schedule sample is expected to run
    // on from that position. The transport is not moved.
    void reanchor(const daw::transport::Transport& transport);

    // The wall clock's rate, or the source's where 0 counts as 48000.
    [[nodiscard]] std::uint32_t current_sample_rate() const;
    // The source's sample, or the transport's position at the wall clock's rate.
    [[nodiscard]] std::uint64_t current_sample_position(const daw::transport::Transport& transport) const;
    // The source's schedule sample, or the transport's position at the wall clock's rate.
    [[nodiscard]] std::uint64_t current_schedule_position(const daw::transport::Transport& transport) const;
    // How far the engine's schedule sample ran ahead of its position at the
    // last settle or jump: the loop passes played since the jump.
    [[nodiscard]] std::uint64_t schedule_shift() const noexcept;
    // The source's status; internal on the wall clock.
    [[nodiscard]] ExternalSyncStatus external_sync_status() const;
    // Null on the wall clock.
    [[nodiscard]] const ClockSource* source() const noexcept;

private:
    struct WallClock {
        MonotonicInstant anchor;
        std::uint32_t sample_rate = kFallbackSampleRate;
    };
    struct SourceClock {
        std::unique_ptr<ClockSource> source;
        MonotonicInstant last_settle;
        // Where the clock last stood: the schedule sample and its timeline sample.
        std::uint64_t scheduled = 0;
        std::uint64_t position = 0;
    };

    std::shared_ptr<const MonotonicClock> time_;
    std::variant<WallClock, SourceClock> state_;
};

} // namespace korvanel::playback
