// The Standard MIDI File reader and the clip import on any bytes. The reader's
// cursors walk every track to its end or first error; an import that succeeds
// gives finite beats, no note before the clip's start and a finite length.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "korvanel/midi_file/smf_import.hpp"
#include "korvanel/midi_file/smf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace midi_file = korvanel::midi_file;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto file = midi_file::parse_smf(bytes)) {
        for (std::size_t t = 0; t < file->tracks.size(); ++t) {
            auto cursor = file->cursor(t);
            while (true) {
                const auto event = cursor.next();
                if (!event || !*event) break;
                // Every payload byte is read, so one reaching past the input is caught.
                std::size_t sum = 0;
                for (const std::uint8_t byte : (*event)->payload) sum += byte;
                FUZZ_CHECK(sum <= 255 * (*event)->payload.size());
            }
        }
    }
    const auto clip = midi_file::decode(bytes);
    if (!clip) return 0;
    FUZZ_CHECK(std::isfinite(clip->length_beats));
    for (const auto& note : clip->notes) {
        FUZZ_CHECK(std::isfinite(note.start_beat) && note.start_beat >= 0.0);
        FUZZ_CHECK(std::isfinite(note.length_beats) && note.length_beats >= 0.0);
        FUZZ_CHECK(note.pitch < 128);
    }
    return 0;
}
