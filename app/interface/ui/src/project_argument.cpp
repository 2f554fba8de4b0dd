/*
 * Lets a command take a whole project as an argument, passing the project reader's own error text
 * on as a finished JSON error.
 */
#include "korvanel/ui/project_argument.hpp"

namespace korvanel::ui {

namespace json = daw::core::json;

json::ReadResult<ProjectArgument> read_json(json::Tag<ProjectArgument>, const json::Value& value,
                                            const json::ReadContext&) {
    auto project = project::read_project_from_content(value);
    if (!project) return std::unexpected(json::JsonError::finished(std::move(project.error())));
    return ProjectArgument{std::move(*project)};
}

} // namespace korvanel::ui
