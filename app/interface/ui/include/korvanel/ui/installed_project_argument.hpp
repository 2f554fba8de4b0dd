#pragma once
// A whole `Project` sent to be installed into the engine ("project" of
// "transport_set_project" and "transport_load_project_and_seek"), read as
// opening its file reads it: the same format check, migration, routing checks
// and repairs, so the engine never plays a document that loading refuses. A
// refused document fails with the load's text. Plain value, any thread.

#include "korvanel/project/project_load_envelope.hpp"

#include "daw/core/json_read.hpp"

#include <string>

namespace korvanel::ui {

struct InstalledProjectArgument {
    project::ProjectLoadEnvelope loaded;
    // The document id as sent, before any repair: the autosave target, so
    // that a project without an id still turns autosave off.
    std::string sent_id;

    // Writes what the load reported about the document to standard error, one
    // line "[project] install diagnostic: {}" each, the diagnostic as the
    // load's answer holds it.
    void report_diagnostics() const;
};

daw::core::json::ReadResult<InstalledProjectArgument> read_json(daw::core::json::Tag<InstalledProjectArgument>,
                                                                const daw::core::json::Value& value,
                                                                const daw::core::json::ReadContext& context);

} // namespace korvanel::ui
