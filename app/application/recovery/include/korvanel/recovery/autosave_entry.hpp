#pragma once
// One recoverable project in the autosave listing: its key and name, when and
// how large its newest recoverable generation is, whether the project holds any
// plug-in, and how many generation files it has. Plain value.

#include "korvanel/project/project.hpp"

#include "daw/core/json_write.hpp"

#include <cstdint>
#include <string>

namespace korvanel::recovery {

namespace json = daw::core::json;

struct AutosaveEntry {
    std::string project_id{};
    std::string project_name{};
    std::string saved_at_iso{}; // RFC 3339 in UTC, "" when the time could not be read
    std::uint64_t file_size_bytes = 0;
    bool has_plugins = false;
    std::uint64_t generation_count = 0; // the legacy file included

    bool operator==(const AutosaveEntry&) const = default;
};

// {"projectId", "projectName", "savedAtIso", "fileSizeBytes", "hasPlugins", "generationCount"}.
void write_json(json::JsonWriter& writer, const AutosaveEntry& entry);

// Whether any slot of the project holds a plug-in, bypassed ones included:
// audio track effects, instrument track instruments, MIDI processors and
// effects, and the effects of the master, return and folder buses.
[[nodiscard]] bool project_has_plugins(const project::Project& project);

} // namespace korvanel::recovery
