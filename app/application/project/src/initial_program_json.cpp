#include "korvanel/project/initial_program.hpp"

namespace korvanel::project {

json::ReadResult<InitialProgram> read_json(json::Tag<InitialProgram>, const json::Value& value,
                                           const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct InitialProgram");
    InitialProgram program;
    program.enabled = r.required<bool>("enabled");
    program.bank_msb = r.optional<std::uint8_t>("bankMsb");
    program.bank_lsb = r.optional<std::uint8_t>("bankLsb");
    program.program = r.required<std::uint8_t>("program");
    return r.finish(std::move(program));
}

void write_json(json::JsonWriter& writer, const InitialProgram& program) {
    writer.begin_object();
    writer.field("enabled", program.enabled);
    writer.field("bankMsb", program.bank_msb);
    writer.field("bankLsb", program.bank_lsb);
    writer.field("program", program.program);
    writer.end_object();
}

} // namespace korvanel::project
