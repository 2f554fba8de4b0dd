/*
 * Holds a tempo to the range from min_bpm to max_bpm, both ends included, whether it arrives as a
 * float or is read from JSON.
 */
#include "korvanel/audio_commands/tempo_range.hpp"

#include "daw/core/json_error.hpp"

namespace korvanel::audio_commands {

std::expected<void, daw::core::json::JsonError> check_bpm(float bpm) {
    // NaN fails both comparisons, so it is refused as well.
    if (bpm >= min_bpm && bpm <= max_bpm) return {};
    // The limits are written out in this text, so it must change along with the constants.
    return std::unexpected(daw::core::json::JsonError::invalid_value(daw::core::json::Value(static_cast<double>(bpm)),
                                                                     "a tempo from 1 to 960 BPM"));
}

daw::core::json::ReadResult<TempoBpm> read_json(daw::core::json::Tag<TempoBpm>, const daw::core::json::Value& value,
                                                const daw::core::json::ReadContext& context) {
    auto bpm = daw::core::json::read<float>(value, context);
    if (!bpm) return std::unexpected(std::move(bpm.error()));
    if (auto checked = check_bpm(*bpm); !checked) return std::unexpected(std::move(checked.error()));
    return TempoBpm{*bpm};
}

} // namespace korvanel::audio_commands
