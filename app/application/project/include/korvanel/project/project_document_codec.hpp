#pragma once
// Project document bytes to a loaded project and back. `decode` parses the
// bytes, repairs documents of format version 2 and older on the parsed value
// (a document without a version counts as version 1), reads the project,
// migrates it, checks it and breaks mixer-input cycles; `encode` checks a
// project and writes its project-file form, at most 128 MiB. Both return one
// error text and no partial result. Pure functions, any thread.

#include "korvanel/project/project.hpp"

#include "daw/core/json_write.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvanel::project {

namespace json = daw::core::json;

inline constexpr std::size_t max_project_document_bytes = json::BoundedProjectDocumentWriter::default_max_bytes;

// One audio device present now, for resolving the device routing of documents
// that predate logical ports.
struct ProjectMigrationDevice {
    enum class Direction : std::uint8_t { Output, Input };
    std::string id{};
    std::string name{};
    Direction direction = Direction::Output;
    std::uint16_t max_channels = 0;

    bool operator==(const ProjectMigrationDevice&) const = default;
};

// What opening a project gives the user interface. The device routing patch
// and the diagnostics stay empty for documents with logical ports.
struct ProjectLoadEnvelope {
    Project project{};
};

// Compact JSON: {"project", "deviceRoutingPatch", "diagnostics"}.
void write_json(json::JsonWriter& writer, const ProjectLoadEnvelope& envelope);

[[nodiscard]] std::expected<ProjectLoadEnvelope, std::string> decode(std::string_view bytes,
                                                                     std::span<const ProjectMigrationDevice> inventory);
[[nodiscard]] std::expected<std::string, std::string> encode(const Project& project);

// "Project document is {size} bytes; maximum is 134217728 bytes"
[[nodiscard]] std::string project_document_too_large_message(std::uint64_t size);

} // namespace korvanel::project
