/*
 * Maps a reference to an audio file, made of source, path and optional hash, to JSON.
 */
#include "korvanel/project/audio_file_ref.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto ref_fields = json::fields<AudioFileRef>("struct AudioFileRef", json::required("source", &AudioFileRef::source),
                                                       json::required("path", &AudioFileRef::path),
                                                       json::optional("hash", &AudioFileRef::hash, json::when_present));

} // namespace

DAW_JSON_RECORD(AudioFileRef, ref_fields)

json::ReadResult<AudioFileRef> read_audio_file_ref_value(const json::Value& value) {
    // For a reference that arrives on its own; it uses the same table, but in argument mode. The
    // path is not resolved or checked here.
    return json::read<AudioFileRef>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
