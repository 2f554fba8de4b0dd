/*
 * Resets both note tables together, so neither keeps earlier entries.
 */
#include "daw/plugin_vst3/note_ids.hpp"

namespace daw::plugin_vst3 {

void NoteIds::clear() noexcept {
    ids_.fill(kNoNoteId);
    stacked_.fill(0);
}

} // namespace daw::plugin_vst3
