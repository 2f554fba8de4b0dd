#pragma once
// A whole `Project` sent to be installed into the engine or exported ("project"
// of "transport_set_project", "transport_load_project_and_seek", the project
// forms of "transport_dispatch" and the export commands), read as opening its
// file reads it: the same format check, migration, routing checks and repairs,
// so the engine never plays, and no export renders, a document that loading
// refuses or would repair. A refused document fails with the load's text. Plain
// value, any thread.

#include "korvanel/project/project_load_envelope.hpp"

#include "daw/core/json_read.hpp"

#include <string>

namespace korvanel::ui {

struct LoadedProjectArgument {
    project::ProjectLoadEnvelope loaded;
    // The document id as sent, before any repair: the autosave target, so
    // that a project without an id still turns autosave off.
    std::string sent_id;

    // Writes what the load reported about the document to standard error, one
    // line "[project] install diagnostic: {}" each, the diagnostic as the
    // load's answer holds it.
    void report_diagnostics() const;
};

daw::core::json::ReadResult<LoadedProjectArgument> read_json(daw::core::json::Tag<LoadedProjectArgument>,
                                                             const daw::core::json::Value& value,
                                                             const daw::core::json::ReadContext& context);

} // namespace korvanel::ui
