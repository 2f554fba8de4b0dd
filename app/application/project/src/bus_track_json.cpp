#include "korvanel/project/bus_track.hpp"

namespace korvanel::project {
namespace {

constexpr std::array<std::string_view, 2> bus_role_kinds{"master", "return"};

} // namespace

json::ReadResult<BusRole> read_json(json::Tag<BusRole>, const json::Value& value, const json::ReadContext& context) {
    const auto tag = json::read_tag(value, context, {"kind", bus_role_kinds, "internally tagged enum BusRole"});
    if (!tag) return std::unexpected(tag.error());
    if (tag->variant == 0) {
        // The master role carries nothing; other keys are ignored.
        return json::ReadResult<BusRole>(std::in_place, std::in_place_type<MasterRole>);
    }
    json::RecordReader r(tag->payload, context, "struct variant BusRole::Return");
    ReturnRole role;
    role.return_index = r.value_or<std::uint8_t>("return_index", 0);
    return r.finish(BusRole(role));
}

void write_json(json::JsonWriter& writer, const BusRole& role) {
    writer.begin_object();
    writer.field("kind", bus_role_kinds[role.index()]);
    if (const auto* return_role = std::get_if<ReturnRole>(&role)) {
        writer.field("return_index", return_role->return_index);
    }
    writer.end_object();
}

json::ReadResult<BusTrack> read_json(json::Tag<BusTrack>, const json::Value& value, const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct BusTrack");
    BusTrack bus;
    bus.id = r.required<std::string>("id");
    bus.name = r.required<std::string>("name");
    bus.color = r.required<std::string>("color");
    bus.role = r.required<BusRole>("role");
    bus.gain_db = r.value_or("gainDb", 0.0F);
    bus.pan = r.value_or("pan", 0.0F);
    bus.mute = r.value_or("mute", false);
    bus.solo = r.value_or("solo", false);
    bus.effects = r.value_or("effects", std::vector<TrackPlugin>{});
    bus.sends = r.value_or("sends", std::vector<SendAmount>{});
    return r.finish(std::move(bus));
}

void write_json(json::JsonWriter& writer, const BusTrack& bus) {
    writer.begin_object();
    writer.field("id", bus.id);
    writer.field("name", bus.name);
    writer.field("color", bus.color);
    writer.field("role", bus.role);
    writer.field("gainDb", bus.gain_db);
    writer.field("pan", bus.pan);
    writer.field("mute", bus.mute);
    writer.field("solo", bus.solo);
    writer.field_if_not_empty("effects", bus.effects);
    writer.field_if_not_empty("sends", bus.sends);
    writer.end_object();
}

} // namespace korvanel::project
