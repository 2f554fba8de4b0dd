/*
 * Defines the construction, copy, move, destruction and comparison of the extras, the model and
 * the project that holds both. The bodies are defaulted here, outside the classes, so code that
 * includes the header calls them instead of generating its own.
 */
#include "korvanel/project/project.hpp"

namespace korvanel::project {

KorvanelProjectExtras::KorvanelProjectExtras() noexcept = default;
KorvanelProjectExtras::KorvanelProjectExtras(const KorvanelProjectExtras&) = default;
KorvanelProjectExtras::KorvanelProjectExtras(KorvanelProjectExtras&&) noexcept = default;
KorvanelProjectExtras& KorvanelProjectExtras::operator=(const KorvanelProjectExtras&) = default;
KorvanelProjectExtras& KorvanelProjectExtras::operator=(KorvanelProjectExtras&&) noexcept = default;
KorvanelProjectExtras::~KorvanelProjectExtras() = default;
bool KorvanelProjectExtras::operator==(const KorvanelProjectExtras&) const = default;

ProjectModel::ProjectModel() = default;
ProjectModel::ProjectModel(const ProjectModel&) = default;
// The noexcept is a promise: if the move of a member threw, the program would end.
ProjectModel::ProjectModel(ProjectModel&&) noexcept = default;
ProjectModel& ProjectModel::operator=(const ProjectModel&) = default;
ProjectModel& ProjectModel::operator=(ProjectModel&&) noexcept = default;
ProjectModel::~ProjectModel() = default;
// Compares member by member, floating point values exactly, so a bpm that is not a number makes a
// model unequal even to itself.
bool ProjectModel::operator==(const ProjectModel&) const = default;

Project::Project() = default;
Project::Project(const Project&) = default;
Project::Project(Project&&) noexcept = default;
Project& Project::operator=(const Project&) = default;
Project& Project::operator=(Project&&) noexcept = default;
Project::~Project() = default;
bool Project::operator==(const Project&) const = default;

} // namespace korvanel::project
