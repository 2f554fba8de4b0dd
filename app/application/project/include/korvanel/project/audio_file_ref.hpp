#pragma once
// A reference to a media file: the folder kind it is relative to ("project",
// "app", "factory", "absolute" are the ones the resolver knows; any text is
// kept), the path, and the file's optional SHA-256 digest. Nothing is resolved
// or checked here.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <optional>
#include <string>

namespace korvanel::project {

namespace json = daw::core::json;

struct AudioFileRef {
    std::string source{};
    std::string path{};
    std::optional<std::string> hash{};

    bool operator==(const AudioFileRef&) const = default;
};

// JSON form: "hash" is written only when present.
json::ReadResult<AudioFileRef> read_json(json::Tag<AudioFileRef>, const json::Value& value,
                                         const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AudioFileRef& record);

// The same record read from a command argument.
[[nodiscard]] json::ReadResult<AudioFileRef> read_audio_file_ref_value(const json::Value& value);

} // namespace korvanel::project
