/*
 * Serializes saves behind one mutex; each path first captures ARA archives into the project and
 * then passes the captured project on. The two paths with the manual-save policy wait for the lock
 * and stop if the capture is incomplete: one writes a file, the other calls a callback. The
 * autosave path gives up at once when the lock is taken, logs capture problems and writes
 * regardless.
 */
#include "korvanel/persistence/project_save_gate.hpp"

#include "korvanel/persistence/project_files.hpp"

#include <cstdio>

namespace korvanel::persistence {

std::expected<ManualSaveResult, std::string> ProjectSaveGate::run(const std::string& path, project::Project project,
                                                                  ProjectArchiveCapture& capture) {
    const std::lock_guard held(mutex_);
    auto captured = capture.capture(std::move(project), manual_save_capture_policy());
    // This check comes before the write, so an incomplete capture leaves the file at path as it
    // was.
    if (auto complete = captured.ensure_manual_save_is_complete(); !complete) {
        return std::unexpected(std::move(complete.error()));
    }
    // `save_project` with the bytes it wrote kept.
    auto document = write_project_document(path, captured.project);
    if (!document) return std::unexpected(std::move(document.error()));
    return ManualSaveResult{std::move(captured), std::move(*document)};
}

std::expected<std::vector<AraArchiveCaptureDiagnostic>, std::string> ProjectSaveGate::run_collect(
    const project::Project& project, ProjectArchiveCapture& capture, const CollectOperation& collect) {
    const std::lock_guard held(mutex_);
    auto captured = capture.capture(project, manual_save_capture_policy());
    if (auto complete = captured.ensure_manual_save_is_complete(); !complete) {
        return std::unexpected(std::move(complete.error()));
    }
    // The lock is still held while the callback runs, so a save from another thread waits until it
    // returns.
    if (auto collected = collect(std::move(captured.project)); !collected) {
        return std::unexpected(std::move(collected.error()));
    }
    // Only the project was moved out above; the diagnostics are a separate member and still intact
    // here.
    return std::move(captured.diagnostics);
}

std::optional<std::expected<std::filesystem::path, std::string>> ProjectSaveGate::try_run(
    const project::Project& project, ProjectArchiveCapture& capture, const recovery::AutosaveCancelFlag& cancel,
    std::string_view project_id, const recovery::AutosaveSaveGate::WriteStep& write) {
    const std::unique_lock held(mutex_, std::try_to_lock);
    // An empty optional means that another save held the gate, which callers can tell apart from
    // an autosave that ran and failed.
    if (!held.owns_lock()) return std::nullopt;
    const auto captured = capture.capture(project, autosave_capture_policy(cancel));
    // Capture problems never stop an autosave: a binding whose capture failed
    // keeps the archive the copy already had.
    for (const auto& diagnostic : captured.diagnostics) {
        // A string_view need not end in NUL, so the format takes an explicit length, which must be
        // an int.
        const std::string_view code = debug_name(diagnostic.code);
        std::fprintf(stderr, "[autosave][ARA] project=%.*s binding=%s code=%.*s: %s\n",
                     static_cast<int>(project_id.size()), project_id.data(), diagnostic.binding_id.c_str(),
                     static_cast<int>(code.size()), code.data(), diagnostic.message.c_str());
    }
    // The flag may have been set while the capture ran, so it is read again before anything is
    // written. A null flag counts as not cancelled.
    if (cancel && cancel->load()) {
        return std::expected<std::filesystem::path, std::string>(
            std::unexpect, "autosave cancelled during shutdown");
    }
    return write(captured.project);
}

} // namespace korvanel::persistence
