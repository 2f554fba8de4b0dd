#include "daw/plugin_vst3/note_ids.hpp"

#include <algorithm>
#include <limits>

namespace daw::plugin_vst3 {

std::size_t NoteIds::slot(std::uint8_t channel, std::uint8_t key) noexcept {
    return std::size_t{std::min<std::uint8_t>(channel, 15)} * 128 + std::min<std::uint8_t>(key, 127);
}

abi::int32 NoteIds::take(const audio_api::TimedMidiEvent& event) noexcept {
    using audio_api::MidiEventKind;
    const std::size_t at = slot(event.channel, event.data1);
    if (event.is_note_off()) {
        const abi::int32 id = ids_[at];
        if (stacked_[at] > 0 && --stacked_[at] == 0) ids_[at] = kNoNoteId;
        return id;
    }
    switch (event.kind) {
    case MidiEventKind::NoteOn:
        if (stacked_[at] == 0) {
            // The slot keeps ids of different keys apart; the generation in the
            // upper bits keeps a key's notes apart over time.
            constexpr std::uint32_t kGenerations = (std::uint32_t{1} << 31) / kKeys;
            ids_[at] = static_cast<abi::int32>(at + kKeys * (generation_++ % kGenerations));
        }
        if (stacked_[at] < std::numeric_limits<std::uint16_t>::max()) ++stacked_[at];
        return ids_[at];
    case MidiEventKind::PolyPressure: return ids_[at];
    default: return kNoNoteId;
    }
}

void NoteIds::clear() noexcept {
    ids_.fill(kNoNoteId);
    stacked_.fill(0);
}

} // namespace daw::plugin_vst3
