/*
 * Reads the export options and their beat range from JSON command arguments. Each type has a
 * constant table that ties JSON keys to members, and its `read_json` passes that table, with the
 * number of fields in it, to one shared reader. That reader checks the array length before the
 * general record reader takes over.
 */
#include "korvanel/mixdown_commands/mixdown_export_options.hpp"

#include "daw/core/absolute_path.hpp"

#include <cstddef>

namespace korvanel::mixdown_commands {

namespace {

constexpr auto range_fields = json::fields<MixdownRangePayload>(
    "struct MixdownRangePayload", json::required("startBeat", &MixdownRangePayload::start_beat),
    json::required("endBeat", &MixdownRangePayload::end_beat));

// All three keys may be absent, whereas a range needs both of its beats.
constexpr auto options_fields = json::fields<MixdownExportOptions>(
    "struct MixdownExportOptions", json::optional("tailSeconds", &MixdownExportOptions::tail_seconds),
    json::optional("projectPath", &MixdownExportOptions::project_path).read_with(&daw::core::read_absolute_path),
    json::optional("range", &MixdownExportOptions::range));

// A record read straight from an argument refuses an array longer than its fields.
template <typename Table>
auto read_argument_record(const Table& table, const json::Value& value, const json::ReadContext& context,
                          std::size_t fields) {
    using Result = decltype(json::read_record(table, value, context));
    // Objects and arrays that are not too long go on to `read_record`. For a range, [0, 4, 8] has
    // three elements against two fields and is refused.
    if (value.is_array() && value.size() > fields) {
        return Result(std::unexpected(json::JsonError::invalid_length(value.size(), "fewer elements in array")));
    }
    return json::read_record(table, value, context);
}

} // namespace

json::ReadResult<MixdownRangePayload> read_json(json::Tag<MixdownRangePayload>, const json::Value& value,
                                                const json::ReadContext& context) {
    return read_argument_record(range_fields, value, context, 2);
}

json::ReadResult<MixdownExportOptions> read_json(json::Tag<MixdownExportOptions>, const json::Value& value,
                                                 const json::ReadContext& context) {
    // The count must follow `options_fields`: a field added there without raising it would make a
    // full array fail.
    return read_argument_record(options_fields, value, context, 3);
}

} // namespace korvanel::mixdown_commands
