#pragma once
// Guards slow work that ends by touching the engine or the source registry
// (a clip registration builds its player without any lock): taken when the
// request arrives, it captures the project runtime generation and the engine
// start counter; `lock_current` later takes the lifecycle lock for reading and
// hands it over only when neither a teardown nor an engine start ran
// meanwhile. Otherwise the outcome is `Superseded`, which the caller must
// report as such, never as success. Any command thread.

#include <cstdint>
#include <expected>
#include <shared_mutex>

#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::audio_engine {

// The project runtime was torn down, or an engine started, after the request
// arrived; its prepared work must be dropped without reaching the engine or
// the registry.
struct Superseded {
    std::uint64_t captured_generation = 0;
    std::uint64_t current_generation = 0;
    std::uint64_t captured_engine_epoch = 0;
    std::uint64_t current_engine_epoch = 0;
    friend bool operator==(const Superseded&, const Superseded&) = default;
};

class RuntimeGenerationGuard {
public:
    explicit RuntimeGenerationGuard(const AudioEngineState& state) noexcept
        : state_(&state), generation_(state.project_runtime_generation()), engine_epoch_(state.engine_epoch()) {}

    [[nodiscard]] std::uint64_t captured_generation() const noexcept { return generation_; }
    [[nodiscard]] std::uint64_t captured_engine_epoch() const noexcept { return engine_epoch_; }

    // The lifecycle read lock, held while the caller applies its work, or
    // Superseded (the lock already let go).
    [[nodiscard]] std::expected<std::shared_lock<LifecycleLock>, Superseded> lock_current() const {
        std::shared_lock lock(state_->lifecycle_lock());
        const std::uint64_t now = state_->project_runtime_generation();
        const std::uint64_t epoch_now = state_->engine_epoch();
        if (now != generation_ || epoch_now != engine_epoch_) {
            return std::unexpected(Superseded{generation_, now, engine_epoch_, epoch_now});
        }
        return lock;
    }

private:
    const AudioEngineState* state_;
    std::uint64_t generation_;
    std::uint64_t engine_epoch_;
};

} // namespace korvanel::audio_engine
