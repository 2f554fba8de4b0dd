/*
 * Reads a transport command from JSON into the TransportCommand variant. The type tag is matched
 * against a fixed list of names, and its position there selects both the member reader and the
 * variant alternative to build. Commands with plain members go through field tables, while those
 * that carry a project use a reader the caller can replace. Errors come back as JsonError values.
 */
#include "korvanel/playback/transport_command.hpp"

#include "daw/core/json_fields.hpp"

#include <array>
#include <string>
#include <utility>

namespace korvanel::playback {

namespace {

namespace json = daw::core::json;
namespace tc = transport_command;

// The order is binding: a name's position is the case number in read_transport_command and the
// index of the alternative in TransportCommand. For example, "seek" is at 4, so case 4 builds
// alternative 4. A new or moved name needs the switch and the variant changed with it.
constexpr std::array<std::string_view, 9> kCommandTypes = {
    "play", "playFromPosition", "pause", "stop", "seek", "setBpm", "setLoopRange", "setProject", "loadProjectAndSeek"};

// The project reader does its own checking, so its error is wrapped as finished and the read
// context goes unused.
json::ReadResult<project::Project> read_project_member(const json::Value& value, const json::ReadContext&) {
    auto project = project::read_project_from_content(value);
    if (!project) return std::unexpected(json::JsonError::finished(std::move(project.error())));
    return std::move(*project);
}

constexpr auto play_from_position_fields =
    json::fields<tc::PlayFromPosition>("struct variant TransportCommand::PlayFromPosition",
                                       json::required("beats", &tc::PlayFromPosition::beats));
constexpr auto seek_fields =
    json::fields<tc::Seek>("struct variant TransportCommand::Seek", json::required("beats", &tc::Seek::beats));
constexpr auto set_bpm_fields =
    json::fields<tc::SetBpm>("struct variant TransportCommand::SetBpm", json::required("bpm", &tc::SetBpm::bpm));
constexpr auto set_loop_range_fields = json::fields<tc::SetLoopRange>(
    "struct variant TransportCommand::SetLoopRange", json::required("enabled", &tc::SetLoopRange::enabled),
    json::required("start", &tc::SetLoopRange::start), json::required("end", &tc::SetLoopRange::end));
// Builds the alternative by index rather than by type, so the number has to match the variant's
// order.
template <std::size_t I, typename... Members>
json::ReadResult<TransportCommand> command(Members&&... members) {
    return json::ReadResult<TransportCommand>(std::in_place, std::in_place_index<I>,
                                              std::forward<Members>(members)...);
}

json::ReadResult<TransportCommand> read_set_project(const json::RecordSource& payload, const json::ReadContext& context,
                                                    const ProjectMemberReader& read_project) {
    // A failed member shows up only in finish(), so the project must not be used before that
    // check.
    json::RecordReader reader(payload, context, "struct variant TransportCommand::SetProject");
    project::Project project = reader.required("project", read_project);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return command<7>(tc::SetProject{std::move(project)});
}

json::ReadResult<TransportCommand> read_load_project(const json::RecordSource& payload, const json::ReadContext& context,
                                                     const ProjectMemberReader& read_project) {
    json::RecordReader reader(payload, context, "struct variant TransportCommand::LoadProjectAndSeek");
    project::Project project = reader.required("project", read_project);
    // Members are read one after the other and checked together by the single finish() below.
    const double position = reader.required<double>("positionBeats");
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return command<8>(tc::LoadProjectAndSeek{std::move(project), position});
}

// For alternatives whose members a field table describes in full; the index and the table must
// belong to the same alternative.
template <std::size_t I, typename Table>
json::ReadResult<TransportCommand> read_alternative(const Table& table, const json::RecordSource& payload,
                                                    const json::ReadContext& context) {
    auto record = json::read_record(table, payload, context);
    if (!record) return std::unexpected(std::move(record.error()));
    return command<I>(std::move(*record));
}

constexpr json::TagSpec kCommandTag{"type", kCommandTypes, "internally tagged enum TransportCommand"};

} // namespace

// Uses the standard project reader; the overload below lets a caller supply another.
json::ReadResult<TransportCommand> read_transport_command(const json::Value& value, const json::ReadContext& context) {
    return read_transport_command(value, context, &read_project_member);
}

json::ReadResult<TransportCommand> read_transport_command(const json::Value& value, const json::ReadContext& context,
                                                          const ProjectMemberReader& read_project) {
    const auto tag = json::read_tag(value, context, kCommandTag);
    if (!tag) return std::unexpected(tag.error());
    // Variants without members ignore whatever else the object holds.
    switch (tag->variant) {
    case 0: return command<0>();
    case 1: return read_alternative<1>(play_from_position_fields, tag->payload, context);
    case 2: return command<2>();
    case 3: return command<3>();
    case 4: return read_alternative<4>(seek_fields, tag->payload, context);
    case 5: return read_alternative<5>(set_bpm_fields, tag->payload, context);
    case 6: return read_alternative<6>(set_loop_range_fields, tag->payload, context);
    case 7: return read_set_project(tag->payload, context, read_project);
    // Nine names give variants 0 to 8, so only 8, "loadProjectAndSeek", arrives here. A tenth name
    // without its own case would be read as this one.
    default: return read_load_project(tag->payload, context, read_project);
    }
}

// Reads a command from one named member of a call's arguments. Arguments that are not an object
// give the same missing-field error as an absent member, while a member that is present but null
// goes on to the reader and is judged there.
json::ReadResult<TransportCommand> read_transport_command_argument(const json::Value& arguments,
                                                                   std::string_view name) {
    const json::ReadContext context{json::ReadMode::argument};
    if (!arguments.is_object()) return std::unexpected(json::JsonError::missing_field(name));
    const auto member = arguments.find(name);
    if (member == arguments.end()) return std::unexpected(json::JsonError::missing_field(name));
    return read_transport_command(*member, context);
}

} // namespace korvanel::playback
