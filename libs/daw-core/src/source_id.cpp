/*
 * Renders a source id for reading: 7 becomes AudioSourceId(7).
 */
#include "daw/core/source_id.hpp"

namespace daw::core {

std::string AudioSourceId::display() const {
    return "AudioSourceId(" + std::to_string(value) + ")";
}

} // namespace daw::core
