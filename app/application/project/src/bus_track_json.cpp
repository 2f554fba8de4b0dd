/*
 * Describes the JSON form of a bus and its role as tables that tie each key to a member and say
 * whether the key may be missing. The role is a tagged object: its kind picks the alternative, as
 * in {"kind": "return", "return_index": 2}.
 */
#include "korvanel/project/bus_track.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// These names stand in the same order as the alternatives in role_fields, so change both together.
constexpr std::array<std::string_view, 2> bus_role_kinds{"master", "return"};

// The master role carries nothing; other keys are ignored.
constexpr auto role_fields = json::tagged<BusRole>(
    {"kind", bus_role_kinds, "internally tagged enum BusRole"}, json::unit_record<MasterRole>(),
    json::fields<ReturnRole>("struct variant BusRole::Return",
                             json::defaulted("return_index", &ReturnRole::return_index)));

// Only id, name, color and role must be present.
constexpr auto bus_fields = json::fields<BusTrack>(
    "struct BusTrack", json::required("id", &BusTrack::id), json::required("name", &BusTrack::name),
    json::required("color", &BusTrack::color), json::required("role", &BusTrack::role),
    json::defaulted("gainDb", &BusTrack::gain_db), json::defaulted("pan", &BusTrack::pan),
    json::defaulted("mute", &BusTrack::mute), json::defaulted("solo", &BusTrack::solo),
    json::defaulted("effects", &BusTrack::effects, json::when_present),
    json::defaulted("sends", &BusTrack::sends, json::when_present));

} // namespace

DAW_JSON_RECORD(BusRole, role_fields)
DAW_JSON_RECORD(BusTrack, bus_fields)

} // namespace korvanel::project
