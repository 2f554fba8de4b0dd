#pragma once
// A whole `Project` sent as a command argument ("project" of "save_project"
// and "export_project_midi"), read by the project reader without any version
// check or migration; a value that is not a project object fails with the
// reader's text. Plain value, any thread.

#include "korvanel/project/project.hpp"

#include "daw/core/json_read.hpp"

namespace korvanel::ui {

struct ProjectArgument {
    project::Project project;
};

daw::core::json::ReadResult<ProjectArgument> read_json(daw::core::json::Tag<ProjectArgument>,
                                                       const daw::core::json::Value& value,
                                                       const daw::core::json::ReadContext& context);

} // namespace korvanel::ui
