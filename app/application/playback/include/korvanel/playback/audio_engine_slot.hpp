#pragma once
// The engine worker's hold on the running audio engine: a slot, shared with
// command threads, that is locked for one short act on the engine and is
// empty before the first start and during a restart. `with_engine` locks it,
// runs the act with the engine and unlocks; it does nothing and answers false
// when no engine runs. Callers never hold it while they call the MIDI sink.
// `RunningAudioEngine` is what the session needs of the engine besides
// PlaybackEngine: its clock block and what the audio thread retired.
// `GuardedAudioEngineSlot` adapts any slot made of a mutex and a
// `std::unique_ptr<daw::engine::AudioEngine>` (members `mutex` and `value`).

#include "korvanel/playback/playback_engine.hpp"

#include "daw/engine/audio_engine.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/plugin_host/graveyard_item.hpp"

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvanel::playback {

class RunningAudioEngine : public PlaybackEngine {
public:
    // Identifies the engine: a new engine brings a new clock block.
    [[nodiscard]] virtual std::shared_ptr<const daw::engine::SharedAudioClock> clock_block() const = 0;
    // Everything the audio thread retired since the last call, in retire order.
    [[nodiscard]] virtual std::vector<daw::plugin_host::GraveyardItem> take_graveyard_items() = 0;
};

class AudioEngineSlot {
public:
    virtual ~AudioEngineSlot() = default;

    // Runs `act(RunningAudioEngine&)` under the slot's lock; false when no engine runs.
    template <typename Act>
    bool with_engine(Act&& act) {
        auto call = [](void* target, RunningAudioEngine& engine) { (*static_cast<std::remove_reference_t<Act>*>(target))(engine); };
        return lock_and_run(EngineAct{const_cast<void*>(static_cast<const void*>(&act)), call});
    }

protected:
    // A borrowed callable, so that a lambda crosses the virtual call unboxed.
    struct EngineAct {
        void* target = nullptr;
        void (*call)(void*, RunningAudioEngine&) = nullptr;
        void operator()(RunningAudioEngine& engine) const { call(target, engine); }
    };
    virtual bool lock_and_run(EngineAct act) = 0;
};

// A running daw::engine::AudioEngine seen as the session sees it.
class AudioEngineView final : public RunningAudioEngine {
public:
    explicit AudioEngineView(daw::engine::AudioEngine& engine) : engine_(engine) {}

    std::expected<void, daw::audio_api::AudioError> send(daw::engine::MasterCommand command) override {
        return engine_.send(std::move(command));
    }
    [[nodiscard]] daw::audio_device::DeviceConfig device_config() const override { return engine_.device_config(); }
    [[nodiscard]] std::shared_ptr<const daw::engine::SharedAudioClock> clock_block() const override {
        return engine_.clock();
    }
    [[nodiscard]] std::vector<daw::plugin_host::GraveyardItem> take_graveyard_items() override {
        return engine_.take_graveyard_items();
    }

private:
    daw::engine::AudioEngine& engine_;
};

template <typename Guarded>
class GuardedAudioEngineSlot final : public AudioEngineSlot {
public:
    explicit GuardedAudioEngineSlot(std::shared_ptr<Guarded> slot) : slot_(std::move(slot)) {}

protected:
    bool lock_and_run(EngineAct act) override {
        const std::scoped_lock lock(slot_->mutex);
        if (!slot_->value) return false;
        AudioEngineView view(*slot_->value);
        act(view);
        return true;
    }

private:
    std::shared_ptr<Guarded> slot_;
};

} // namespace korvanel::playback
