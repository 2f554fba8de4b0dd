/*
 * Reports a failed clip registration twice, as one diagnostic line and as a compact JSON event,
 * both carrying the same clip id and message so that the two can be matched.
 */
#include "korvanel/audio_commands/clip_register_error.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/json_write.hpp"

namespace korvanel::audio_commands {

void emit_clip_register_error(ClipEventSink& events, std::string_view clip_id, std::string_view message) {
    std::string line = "[audio] register_audio_clip failed (";
    line.append(clip_id).append("): ").append(message).append("\n");
    daw::core::print_diagnostic(line);
    events.emit(kClipRegisterErrorEvent,
                json::to_compact_json(ClipRegisterErrorPayload{std::string(clip_id), std::string(message)}));
}

} // namespace korvanel::audio_commands
