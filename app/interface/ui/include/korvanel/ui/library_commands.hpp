#pragma once
// The adapters of the library folder and file commands, on the command
// thread. Folders, answered as text: "app_audio_dir", "app_libs_codes_dir",
// "app_track_thumbnails_dir" and "app_templates_dirs" (two folders) create
// theirs in the application data folder; "factory_audio_dir" and
// "factory_libs_codes_dir" name theirs in the resource folder;
// "project_audio_dir" and "project_libs_codes_dir" {projectPath} name the
// project's, the code folder then being a library folder. Files:
// "list_dir" {path} and "search_paths" {roots, query} answer `FsEntry`
// arrays; "read_text_file" {path}, "write_text_file" {path, contents} and
// "read_image_data_url" {path} answer the text, null and the data URL. The
// folder and text commands work over the registered `library::LibraryRoots`.
// Errors are the bodies' texts.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void app_audio_dir(CommandContext& call);
void factory_audio_dir(CommandContext& call);
void project_audio_dir(CommandContext& call);
void app_libs_codes_dir(CommandContext& call);
void factory_libs_codes_dir(CommandContext& call);
void project_libs_codes_dir(CommandContext& call);
void app_templates_dirs(CommandContext& call);
void app_track_thumbnails_dir(CommandContext& call);
void list_dir(CommandContext& call);
void search_paths(CommandContext& call);
void read_text_file(CommandContext& call);
void write_text_file(CommandContext& call);
void read_image_data_url(CommandContext& call);

} // namespace korvanel::ui::commands
