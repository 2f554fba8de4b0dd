#include "korvanel/engine_worker/transport_runtime_plan.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace korvanel::engine_worker {

namespace {

using daw::engine::MasterCommand;

// The coalescing kinds: transport state, position, MIDI epoch, timeline.
enum class PendingKind { State, Position, Epoch, Timeline };

PendingKind kind_of(const daw::engine::TransportCommand& command) noexcept {
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, MasterCommand::TransportSeek>) {
                return PendingKind::Position;
            } else if constexpr (std::is_same_v<C, MasterCommand::AdvanceMidiEpoch>) {
                return PendingKind::Epoch;
            } else if constexpr (std::is_same_v<C, MasterCommand::SetProcessTimeline>) {
                return PendingKind::Timeline;
            } else {
                return PendingKind::State;
            }
        },
        command);
}

std::uint64_t epoch_of(const daw::engine::TransportCommand& command) noexcept {
    return std::get<MasterCommand::AdvanceMidiEpoch>(command).epoch;
}

bool jumps(const playback::PlaybackAudioIntent& intent) noexcept {
    return std::holds_alternative<playback::audio_intent::Play>(intent) ||
           std::holds_alternative<playback::audio_intent::Seek>(intent);
}

// Holds what is queued back from the audio thread while the plan of a
// transport jump goes out, and lets all of it through at once on leaving.
class JumpHold {
public:
    JumpHold(audio_engine::AudioEngineState& engine, bool hold) : engine_(engine), held_(hold) {}
    ~JumpHold() { release(); }
    void release() {
        if (!std::exchange(held_, false)) return;
        // An engine that replaced the held one since holds nothing; a gone one
        // let everything through when it stopped.
        engine_.with_engine([](daw::engine::AudioEngine* engine) {
            if (engine != nullptr) engine->release_commands();
        });
    }
    JumpHold(const JumpHold&) = delete;
    JumpHold& operator=(const JumpHold&) = delete;

private:
    audio_engine::AudioEngineState& engine_;
    bool held_;
};

} // namespace

void PendingTransportCommands::add(audio_engine::MirrorCommand command) {
    const PendingKind kind = kind_of(command.command);
    const bool is_play = std::holds_alternative<MasterCommand::TransportPlay>(command.command);
    if (kind == PendingKind::Epoch) {
        for (const auto& pending : commands_) {
            if (kind_of(pending.command) == PendingKind::Epoch && epoch_of(pending.command) > epoch_of(command.command)) {
                return;
            }
        }
    }
    std::erase_if(commands_, [&](const audio_engine::MirrorCommand& pending) {
        const PendingKind pending_kind = kind_of(pending.command);
        return pending_kind == kind || (is_play && pending_kind == PendingKind::Position);
    });
    commands_.push_back(std::move(command));
}

void PendingTransportCommands::keep(daw::engine::AudioEngine& engine, audio_engine::MirrorCommand command) {
    refused_by_ = engine.clock();
    add(std::move(command));
}

bool PendingTransportCommands::flush(daw::engine::AudioEngine* engine) {
    if (commands_.empty()) return true;
    if (engine == nullptr || refused_by_.lock() != engine->clock()) {
        commands_.clear();
        return true;
    }
    std::size_t sent = 0;
    for (; sent < commands_.size(); ++sent) {
        auto& pending = commands_[sent];
        auto result = engine->send_transport(std::move(pending.command), pending.clock_position);
        if (!result) {
            pending.command = std::move(result.error().command);
            break;
        }
    }
    commands_.erase(commands_.begin(), commands_.begin() + static_cast<std::ptrdiff_t>(sent));
    return commands_.empty();
}

void PendingTransportCommands::send_or_keep(daw::engine::AudioEngine& engine, audio_engine::MirrorCommand command) {
    if (commands_.empty()) {
        auto result = engine.send_transport(std::move(command.command), command.clock_position);
        if (result) return;
        command.command = std::move(result.error().command);
    }
    keep(engine, std::move(command));
}

void apply_transport_runtime_plan(PlaybackRuntimeQueues queues, const RuntimePlanTargets& targets) {
    const bool plan_empty = queues.empty();
    if (plan_empty && targets.pending.empty()) return;

    // A jump reaches the audio thread together with the panic and the first
    // MIDI and automation of its new position, so that no block plays there
    // without them.
    const bool jump = std::ranges::any_of(queues.audio_intents, jumps);
    JumpHold hold(targets.engine, jump);
    targets.engine.with_engine([&](daw::engine::AudioEngine* engine) {
        if (jump && engine != nullptr) engine->hold_commands();
        targets.pending.flush(engine);
        if (engine == nullptr) return; // without an engine the intents are dropped
        const std::uint32_t rate = engine->device_config().sample_rate;
        for (auto& intent : queues.audio_intents) {
            targets.pending.send_or_keep(*engine, audio_engine::mirror_command(std::move(intent), rate));
        }
    });
    if (plan_empty) return;

    if (queues.process_timeline) {
        targets.process_timeline.store(queues.process_timeline);
        targets.musical_contexts.publish(std::move(queues.process_timeline));
    }
    targets.session.apply_plugin_panic(queues.intents.plugin_panic_requested, targets.engine);
    targets.session.apply_requested_instrument_midi_dispatch(queues.intents.instrument_midi_dispatch_requested,
                                                             targets.engine);
    // The MIDI clock followers read the position a jump stores into the clock.
    hold.release();
    for (auto& command : queues.midi_commands) targets.midi_out.send(std::move(command));
}

} // namespace korvanel::engine_worker
