#pragma once
// The playback session's transport requests as the engine worker carries
// them: play, play from a position, pause, stop, seek, tempo, loop range and
// the two project installs. Values are carried unchanged; the session clamps
// and decides. Plain values, built on any thread and moved to the worker.

#include "korvanel/project/project.hpp"

#include <variant>

namespace korvanel::engine_worker {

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
    double start = 0.0;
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
                 transport_command::SetLoopRange, transport_command::SetProject, transport_command::LoadProjectAndSeek>;

} // namespace korvanel::engine_worker
