/*
 * Reads a MIDI file into a clip, and writes either a list of notes or a whole project as one. Both
 * writers encode in memory first and then share write_encoded, which puts the bytes on disk.
 * Failures come back as text that becomes the command's error.
 */
#include "korvanel/ui/midi_file_commands.hpp"

#include "path_argument.hpp"

#include "korvanel/ui/project_argument.hpp"

#include "korvanel/audio_commands/tempo_range.hpp"
#include "korvanel/midi_file/clip_smf_writer.hpp"
#include "korvanel/midi_file/project_smf_export.hpp"
#include "korvanel/midi_file/smf_import.hpp"
#include "korvanel/persistence/smf_file.hpp"

#include <span>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using Bytes = std::expected<std::vector<std::uint8_t>, std::string>;

// Takes the encoder's result unopened, so both writers can pass theirs straight in. A failed
// encoding returns before the path is used, and a file already there is left alone.
std::expected<void, std::string> write_encoded(const std::string& path, const Bytes& bytes) {
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = persistence::write_bytes(path, *bytes); !written) {
        // Names the path, as the lower error may not. An encoding error goes out without this
        // prefix.
        return std::unexpected("write MIDI file " + path + ": " + written.error());
    }
    return {};
}

} // namespace

// Reads and decodes a whole file: on the task pool, never holding the command thread.
void read_midi_file(CommandContext& call) {
    call.take(args::required<AbsolutePath>("path"))
        .answer_on_pool([](const std::string& path) -> std::expected<midi_file::MidiFileClip, std::string> {
            const auto bytes = persistence::read_smf_bytes(path);
            if (!bytes) return std::unexpected("read MIDI file " + path + ": " + bytes.error());
            // The span views the loaded bytes without copying them, so bytes must stay alive until
            // decode returns. The cast changes only the element type, not the length.
            return midi_file::decode(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        });
}

void write_midi_file(CommandContext& call) {
    // The tempo has its own argument type, so its reading happens with the arguments and the body
    // just unwraps the number.
    call.take(args::required<AbsolutePath>("path"), args::required<std::vector<midi_file::MidiFileNote>>("notes"),
              args::required<audio_commands::TempoBpm>("tempoBpm"))
        .answer([](const std::string& path, const std::vector<midi_file::MidiFileNote>& notes,
                   audio_commands::TempoBpm tempo) {
            return write_encoded(path, midi_file::encode_clip_smf(notes, tempo.bpm));
        });
}

void export_project_midi(CommandContext& call) {
    // ProjectArgument turns the sent JSON into a project before the body runs, so the encoder
    // works on a typed model.
    call.take(args::required<AbsolutePath>("path"), args::required<ProjectArgument>("project"),
              args::required<midi_file::ExportProjectMidiOptions>("options"))
        .answer([](const std::string& path, const ProjectArgument& sent,
                   const midi_file::ExportProjectMidiOptions& options) {
            return write_encoded(path, midi_file::encode(sent.project, options));
        });
}

} // namespace korvanel::ui::commands
