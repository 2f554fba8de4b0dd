/*
 * Maps an initial program to and from JSON with a single field table, in which the two bank keys
 * may be absent but enabled and program may not.
 */
#include "korvanel/project/initial_program.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto program_fields = json::fields<InitialProgram>(
    "struct InitialProgram", json::required("enabled", &InitialProgram::enabled),
    json::optional("bankMsb", &InitialProgram::bank_msb), json::optional("bankLsb", &InitialProgram::bank_lsb),
    json::required("program", &InitialProgram::program));

} // namespace

DAW_JSON_RECORD(InitialProgram, program_fields)

} // namespace korvanel::project
