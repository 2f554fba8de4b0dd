#pragma once
// The transport commands of the user interface: JSON objects tagged by "type",
// carried as the argument "cmd" of "transport_dispatch" or built by the
// dedicated transport commands. Every listed key is required, other keys are
// ignored; an unknown "type" fails with the reader's text naming the nine
// variants. The project of "setProject" and "loadProjectAndSeek" is read by the
// project reader, or by the one the caller passes. Plain values; read on the
// command thread, applied on the engine worker.

#include "korvanel/project/project.hpp"

#include "daw/core/json_read.hpp"

#include <expected>
#include <functional>
#include <string_view>
#include <variant>

namespace korvanel::playback {

namespace transport_command {
struct Play {
    friend bool operator==(const Play&, const Play&) = default;
};
struct PlayFromPosition {
    double beats = 0.0;
    friend bool operator==(const PlayFromPosition&, const PlayFromPosition&) = default;
};
struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Seek {
    double beats = 0.0;
    friend bool operator==(const Seek&, const Seek&) = default;
};
struct SetBpm {
    float bpm = 120.0F;
    friend bool operator==(const SetBpm&, const SetBpm&) = default;
};
struct SetLoopRange {
    bool enabled = false;
    double start = 0.0; // beats
    double end = 0.0;
    friend bool operator==(const SetLoopRange&, const SetLoopRange&) = default;
};
struct SetProject {
    project::Project project;
    friend bool operator==(const SetProject&, const SetProject&) = default;
};
struct LoadProjectAndSeek {
    project::Project project;
    double position_beats = 0.0;
    friend bool operator==(const LoadProjectAndSeek&, const LoadProjectAndSeek&) = default;
};
} // namespace transport_command

using TransportCommand =
    std::variant<transport_command::Play, transport_command::PlayFromPosition, transport_command::Pause,
                 transport_command::Stop, transport_command::Seek, transport_command::SetBpm,
                 transport_command::SetLoopRange, transport_command::SetProject,
                 transport_command::LoadProjectAndSeek>;

// Reads the "project" member of the two project variants.
using ProjectMemberReader = std::function<daw::core::json::ReadResult<project::Project>(
    const daw::core::json::Value&, const daw::core::json::ReadContext&)>;

[[nodiscard]] daw::core::json::ReadResult<TransportCommand> read_transport_command(
    const daw::core::json::Value& value, const daw::core::json::ReadContext& context);
[[nodiscard]] daw::core::json::ReadResult<TransportCommand> read_transport_command(
    const daw::core::json::Value& value, const daw::core::json::ReadContext& context,
    const ProjectMemberReader& read_project);

// The member `name` of a command's argument object, read as a transport command.
[[nodiscard]] daw::core::json::ReadResult<TransportCommand> read_transport_command_argument(
    const daw::core::json::Value& arguments, std::string_view name);

} // namespace korvanel::playback
