#pragma once
// Standard MIDI File commands, synchronous on the command thread:
// "read_midi_file" {path} answers one clip's notes, length, tempo and
// signature changes from a regular file of at most 8 MiB; "write_midi_file"
// {path, notes, tempoBpm} writes the notes as a single-track file at that
// tempo; "export_project_midi" {path, project, options} writes the project's
// MIDI tracks. Both writes replace the target crash-safely and write nothing
// when encoding fails ("Failed to encode MIDI: {}"); file errors are the
// system's text.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void read_midi_file(CommandContext& call);
void write_midi_file(CommandContext& call);
void export_project_midi(CommandContext& call);

} // namespace korvanel::ui::commands
