/*
 * Reads a project sent as a command argument by running it through the persistence decoder, and
 * keeps what the decoder noted on the way. read_json builds the argument; report_diagnostics can
 * then print its notes, one line each.
 */
#include "korvanel/ui/loaded_project_argument.hpp"

#include "korvanel/persistence/project_document_codec.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/json_write.hpp"

namespace korvanel::ui {

namespace json = daw::core::json;

void LoadedProjectArgument::report_diagnostics() const {
    for (const project::ProjectMigrationDiagnostic& diagnostic : loaded.diagnostics) {
        daw::core::print_diagnostic("[project] install diagnostic: " + json::to_compact_json(diagnostic) + "\n");
    }
}

json::ReadResult<LoadedProjectArgument> read_json(json::Tag<LoadedProjectArgument>, const json::Value& value,
                                                  const json::ReadContext&) {
    if (!value.is_object()) return std::unexpected(json::JsonError::invalid_type(value, "struct Project"));
    LoadedProjectArgument argument;
    // The id is taken from the raw JSON, before decoding. A missing or non-string id is not an
    // error here: sent_id just keeps its initial value.
    if (const auto id = value.find("id"); id != value.end() && id->is_string()) argument.sent_id = id->get<std::string>();
    auto loaded = persistence::decode_document(value, {});
    // The decoder's own error is passed on as the reason for refusing the argument.
    if (!loaded) return std::unexpected(json::JsonError::finished(std::move(loaded.error())));
    argument.loaded = std::move(*loaded);
    return argument;
}

} // namespace korvanel::ui
