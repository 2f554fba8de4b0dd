#pragma once
// How a failed clip registration reaches the user: one line on standard
// error and the event "audio:clip-register-error" {"clip", "message"} through
// a sink the command adapter binds to the application's emit. A failed emit
// is ignored. Any thread.

#include <string>
#include <string_view>

#include "daw/core/json_fields.hpp"

namespace korvanel::audio_commands {

namespace json = daw::core::json;

inline constexpr std::string_view kClipRegisterErrorEvent = "audio:clip-register-error";

struct ClipRegisterErrorPayload {
    std::string clip;
    std::string message;
};

constexpr auto json_fields(json::Tag<ClipRegisterErrorPayload>) {
    using P = ClipRegisterErrorPayload;
    return json::fields<P>("struct ClipRegisterErrorPayload", json::required("clip", &P::clip),
                           json::required("message", &P::message));
}

class ClipEventSink {
public:
    virtual ~ClipEventSink() = default;
    virtual void emit(std::string_view name, std::string_view payload_json) = 0;

protected:
    ClipEventSink() = default;
    ClipEventSink(const ClipEventSink&) = default;
    ClipEventSink& operator=(const ClipEventSink&) = default;
};

// "[audio] register_audio_clip failed ({clip}): {message}", then the event.
void emit_clip_register_error(ClipEventSink& events, std::string_view clip_id, std::string_view message);

} // namespace korvanel::audio_commands
