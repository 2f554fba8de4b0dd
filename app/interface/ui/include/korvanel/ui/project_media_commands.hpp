#pragma once
// The adapters of the project media and recordings commands, over the
// application's folders. On the command thread: "project_media_scan_missing"
// {refs, projectPath?}, "recordings_scan_unused" {refs},
// "recordings_delete_files" {paths} (the count deleted) and
// "project_media_cancel_collect" (null at once). Handed to the task pool
// because they copy or hash whole files, answering when done:
// "project_media_collect" {projectPath, refs} and
// "project_media_inspect_relink_candidate" {fileRef, path}. Run by the
// dispatcher on the task pool: "project_media_build_collect_plan"
// {projectPath, refs} and "project_media_search_relink_candidates" {refs,
// directory}. An asynchronous task: "project_media_collect_all_and_save"
// {targetProjectPath, sourceProjectPath?, project} over the registered
// `persistence::ProjectArchiveCapture` and `persistence::ProjectSaveGate`,
// reporting "project:collect-progress" events.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void project_media_scan_missing(CommandContext& call);
void project_media_collect(CommandContext& call);
void project_media_inspect_relink_candidate(CommandContext& call);
void recordings_scan_unused(CommandContext& call);
void recordings_delete_files(CommandContext& call);
void project_media_build_collect_plan(CommandContext& call);
void project_media_search_relink_candidates(CommandContext& call);
void project_media_cancel_collect(CommandContext& call);
void project_media_collect_all_and_save(CommandContext& call);

} // namespace korvanel::ui::commands
