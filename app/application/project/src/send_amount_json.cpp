#include "korvanel/project/send_amount.hpp"

namespace korvanel::project {

json::ReadResult<SendAmount> read_json(json::Tag<SendAmount>, const json::Value& value,
                                       const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct SendAmount");
    SendAmount send;
    send.target_bus_id = r.required<std::string>("targetBusId");
    send.gain_db = r.required<float>("gainDb");
    send.post_fader = r.value_or("postFader", true);
    return r.finish(std::move(send));
}

void write_json(json::JsonWriter& writer, const SendAmount& send) {
    writer.begin_object();
    writer.field("targetBusId", send.target_bus_id);
    writer.field("gainDb", send.gain_db);
    writer.field("postFader", send.post_fader);
    writer.end_object();
}

} // namespace korvanel::project
