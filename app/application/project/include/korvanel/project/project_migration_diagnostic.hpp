#pragma once
// One load diagnostic: a legacy routing setting that could not be resolved, a
// stored ARA archive without the version-1 shape, a mixer input removed to
// break a cycle of track inputs, bus routing the mixer would refuse, an id
// that would make two parts of the document one (a clip renamed for it), or a
// value the engine cannot play (a tempo or signature repaired, a clip, bus or
// automation target that stays silent). Only ever written, with the owner and
// port ids left out when absent. Plain values, any thread.

#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::project {

namespace json = daw::core::json;

enum class ProjectMigrationDiagnosticCode : std::uint8_t {
    MissingLegacyEndpoint,
    SystemDefaultNotMapped,
    DeviceMissing,
    DeviceAmbiguous,
    DeviceWrongDirection,
    EndpointOutOfRange,
    InvalidLegacyValue,
    UnsupportedMixerOwner,
    InvalidAraArchive,
    MixerInputCycleRemoved,
    FolderBusCycle,
    ReturnBusCycle,
    DuplicateRoutingId,
    UnknownSendTarget,
    UnknownParentFolder,
    DuplicateClipId,
    DuplicateReturnIndex,
    EmptyTrackId,
    TempoOutOfRange,
    InvalidTimeSignature,
    InvalidClipLength,
    ReturnIndexOutOfRange,
    FolderBusOutOfRange,
    UnknownAutomationTarget,
};

constexpr std::array<std::string_view, 24> json_enum_names(json::Tag<ProjectMigrationDiagnosticCode>) {
    return {"missingLegacyEndpoint", "systemDefaultNotMapped", "deviceMissing",         "deviceAmbiguous",
            "deviceWrongDirection",  "endpointOutOfRange",     "invalidLegacyValue",    "unsupportedMixerOwner",
            "invalidAraArchive",     "mixerInputCycleRemoved", "folderBusCycle",        "returnBusCycle",
            "duplicateRoutingId",    "unknownSendTarget",      "unknownParentFolder",   "duplicateClipId",
            "duplicateReturnIndex",  "emptyTrackId",           "tempoOutOfRange",       "invalidTimeSignature",
            "invalidClipLength",     "returnIndexOutOfRange",  "folderBusOutOfRange",   "unknownAutomationTarget"};
}

enum class ProjectMigrationDiagnosticScope : std::uint8_t { Project, Output, Input };

constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<ProjectMigrationDiagnosticScope>) {
    return {"project", "output", "input"};
}

struct ProjectMigrationDiagnostic {
    ProjectMigrationDiagnosticCode code = ProjectMigrationDiagnosticCode::InvalidLegacyValue;
    ProjectMigrationDiagnosticScope scope = ProjectMigrationDiagnosticScope::Project;
    std::optional<std::string> owner_id{}; // the mixer owner, track or ARA binding concerned
    std::optional<std::string> port_id{};  // the logical port made for it
    std::string message{};

    bool operator==(const ProjectMigrationDiagnostic&) const = default;
};

[[nodiscard]] ProjectMigrationDiagnostic diagnostic(ProjectMigrationDiagnosticCode code,
                                                    ProjectMigrationDiagnosticScope scope,
                                                    std::optional<std::string> owner_id,
                                                    std::optional<std::string> port_id, std::string message);

void write_json(json::JsonWriter& writer, const ProjectMigrationDiagnostic& diagnostic);

} // namespace korvanel::project
