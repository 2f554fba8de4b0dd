/*
 * Hashes a fixed prefix and the track id, each closed by 0xFF, so equal track ids always give
 * equal source ids.
 */
#include "daw/engine/track_input_source_id.hpp"

#include "daw/core/stable_hash.hpp"

namespace daw::engine {

core::AudioSourceId track_input_source_id(std::string_view track_id) noexcept {
    core::SipHasher13 hasher;
    hasher.write(std::string_view("__korvanel_track_input__:"));
    hasher.write_u8(0xFF);
    hasher.write(track_id);
    hasher.write_u8(0xFF);
    return core::AudioSourceId{hasher.finish() + 0x80000000ULL};
}

} // namespace daw::engine
