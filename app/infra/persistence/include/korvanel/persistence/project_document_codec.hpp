#pragma once
// Project document bytes to a loaded project and back. `decode` checks the
// size, parses, refuses newer format versions, checks the ARA archive budget,
// repairs documents of version 2 and older, brings the hardware routing of
// version 10 and older to logical ports (a document without a version counts
// as version 1), reads the project, repairs tempos and time signatures the
// engine cannot play, migrates and checks it, breaks mixer-input cycles, gives
// audio clips of duplicated ids fresh ones and reports those, bus routing the
// mixer would refuse, ids it would merge and the clips, buses and automation
// it keeps silent as diagnostics;
// `encode` checks a version-14 project and writes its pretty file form of at
// most 128 MiB without a final newline, or, when only the compact form fits,
// that form with one line on standard error. Both return one error text and
// no partial result. Pure functions, any thread.

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_load_envelope.hpp"

#include "daw/core/json_write.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::persistence {

namespace json = daw::core::json;

inline constexpr std::size_t max_project_document_bytes = json::BoundedProjectDocumentWriter::default_max_bytes;

using project::ProjectLoadEnvelope;
using project::ProjectMigrationDevice;

[[nodiscard]] std::expected<ProjectLoadEnvelope, std::string> decode(std::string_view bytes,
                                                                     std::span<const ProjectMigrationDevice> inventory);
// Everything `decode` does after parsing, for a document that arrives parsed
// (the project the user interface installs): the same refusals, repairs and
// diagnostics as opening its file.
[[nodiscard]] std::expected<ProjectLoadEnvelope, std::string> decode_document(
    json::Value root, std::span<const ProjectMigrationDevice> inventory);
[[nodiscard]] std::expected<std::string, std::string> encode(const project::Project& project);

// "Project document is {size} bytes; maximum is 134217728 bytes"
[[nodiscard]] std::string project_document_too_large_message(std::uint64_t size);

} // namespace korvanel::persistence
