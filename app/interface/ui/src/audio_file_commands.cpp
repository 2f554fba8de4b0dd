/*
 * Answers audio file queries by handing a path or a peak request to audio_commands and returning
 * its result.
 */
#include "korvanel/ui/audio_file_commands.hpp"

#include "path_argument.hpp"

#include "korvanel/audio_commands/audio_file_commands.hpp"

#include <expected>
#include <string>

namespace korvanel::ui::commands {

void audio_file_info(CommandContext& call) {
    // The argument is declared as AbsolutePath, yet the body receives a plain string.
    call.take(args::required<AbsolutePath>("absolutePath")).answer([](const std::string& path) {
        return audio_commands::audio_file_info(path);
    });
}

void compute_audio_peaks(CommandContext& call) {
    call.take(args::required<audio_commands::ComputePeaksInput>("input"))
        .answer([](const audio_commands::ComputePeaksInput& input) { return audio_commands::compute_audio_peaks(input); });
}

void read_audio_preview(CommandContext& call) {
    call.take(args::required<AbsolutePath>("absolutePath"))
        .answer([](const std::string& path) -> std::expected<RawBytes, std::string> {
            // Success and failure need separate returns because the value changes type to
            // RawBytes; both are moved out of the result.
            auto bytes = audio_commands::read_audio_preview(path);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return RawBytes{std::move(*bytes)};
        });
}

} // namespace korvanel::ui::commands
