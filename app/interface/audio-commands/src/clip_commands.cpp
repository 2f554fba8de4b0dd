/*
 * Queues the clip commands so that the work for a clip is done in its turn on the executor and not
 * in the caller. Each command takes a ticket for its clip id, and `serve_in_turn` then captures
 * the engine's counters and hands over the job. The input is moved into the job, so the ticket has
 * to be taken while the clip id is still in place.
 */
#include "korvanel/audio_commands/clip_commands.hpp"

#include <utility>

#include "bus_targets.hpp"
#include "clip_operations.hpp"

namespace korvanel::audio_commands {

using audio_engine::RuntimeGenerationGuard;

namespace {

// Captures the engine's counters once the clip's ticket is taken; the job runs
// `operation` with them when the clip's turn comes.
template <typename Operation>
void serve_in_turn(audio_clip::Ticket ticket, const ClipCommandServices& services, Operation operation) {
    // Built here and not inside the job, so it holds the counters as they were when the command
    // was given, however long the clip waits for its turn.
    const RuntimeGenerationGuard guard(*services.state);
    std::move(ticket).serve(services.executor, [guard, operation = std::move(operation)] { operation(guard); });
}

} // namespace

std::expected<void, std::string> register_audio_clip(RegisterAudioClipInput input,
                                                     const ClipRegisterServices& services) {
    // Bad bus indexes are refused before a ticket is taken, so the caller gets the error directly
    // and the clip's queue is not touched.
    if (auto checked = check_send_targets(input.track_sends); !checked) return checked;
    if (auto checked = check_folder_bus(input.folder_index); !checked) return checked;
    audio_clip::Ticket ticket = services.commands.queues->take_ticket(input.clip_id);
    serve_in_turn(std::move(ticket), services.commands, [input = std::move(input), services](const RuntimeGenerationGuard& guard) {
        // The caller has already been answered by the time this can fail, so the error goes out as
        // an event with the clip id.
        if (auto registered = register_audio_clip_blocking(input, guard, services); !registered) {
            emit_clip_register_error(*services.events, input.clip_id, registered.error());
        }
    });
    return {};
}

void update_audio_clip_shape(UpdateAudioClipShapeInput input, const ClipCommandServices& services) {
    audio_clip::Ticket ticket = services.queues->take_ticket(input.clip_id);
    serve_in_turn(std::move(ticket), services, [input = std::move(input), services](const RuntimeGenerationGuard& guard) {
        update_audio_clip_shape_blocking(input, guard, services);
    });
}

void update_audio_clip_placement(UpdateAudioClipPlacementInput input, const ClipCommandServices& services) {
    audio_clip::Ticket ticket = services.queues->take_ticket(input.clip_id);
    serve_in_turn(std::move(ticket), services, [input = std::move(input), services](const RuntimeGenerationGuard& guard) {
        update_audio_clip_placement_blocking(input, guard, services);
    });
}

void unregister_audio_clip(std::string clip_id, const ClipCommandServices& services) {
    audio_clip::Ticket ticket = services.queues->take_ticket(clip_id);
    serve_in_turn(std::move(ticket), services, [clip_id = std::move(clip_id), services](const RuntimeGenerationGuard& guard) {
        unregister_audio_clip_blocking(clip_id, guard, services);
    });
}

} // namespace korvanel::audio_commands
