/*
 * Reads and writes a send as JSON: the target bus and the gain are required, while a missing
 * postFader reads as true.
 */
#include "korvanel/project/send_amount.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto send_fields = json::fields<SendAmount>(
    "struct SendAmount", json::required("targetBusId", &SendAmount::target_bus_id),
    json::required("gainDb", &SendAmount::gain_db), json::defaulted("postFader", &SendAmount::post_fader, true));

} // namespace

DAW_JSON_RECORD(SendAmount, send_fields)

} // namespace korvanel::project
