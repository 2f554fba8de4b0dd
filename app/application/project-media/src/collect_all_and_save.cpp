/*
 * Gathers the media a project refers to into the target's "audio" folder and writes the project
 * document with its references pointed there. A plan comes first, and what it or the target path
 * can rule out is refused before the disk is touched. The copies are then staged as temporaries,
 * flushed, compared with what already stands at their destinations and moved into place, and the
 * document is replaced last, so that it names media published before it. Leaving early destroys
 * the staging object, which clears away the temporaries and the folders that are still empty.
 * Errors travel as text up to the caller.
 */
#include "korvanel/project_media/collect_all_and_save.hpp"

#include "korvanel/project_media/media_paths.hpp"

#include "staged_media.hpp"

#include "korvanel/audio_files/audio_file_repo.hpp"
#include "korvanel/persistence/process_temporary_replace.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

#include "daw/core/replacement_target.hpp"
#include "daw/core/utf8_text.hpp"

#include <atomic>
#include <set>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using persistence::AtomicReplaceStep;

// Lives as long as the process, so successive and concurrent collects hand the same counter to the
// document's replacement.
std::atomic<std::uint64_t> document_temporary_sequence{0};

// Converts to an std::expected of whatever value type, so the functions below can share it.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The target's folder, or the text of the first thing missing from it.
std::expected<fs::path, std::string> target_folder(const fs::path& target) {
    // An empty path and a root have no parent; a bare file name's is empty.
    if (!target.has_relative_path() || target.parent_path().empty()) return fail("project path has no parent");
    fs::path folder = target.parent_path();
    // For "/a.prj" the folder is "/", which has no name of its own, so the target is refused here.
    // A bare "a.prj" was already refused above for its empty parent.
    if (!folder.has_relative_path()) return fail("project directory has no parent");
    // Only the folder's last component has to be valid UTF-8; its ancestors are not looked at.
    const auto name = audio_files::audio_file_repo::last_component(folder);
    if (!name || !daw::core::is_valid_utf8(name->native())) return fail("project directory has no valid name");
    return folder;
}

// Refuses what target_folder lets through: "dir/song/" has the parent "dir/song", but its own file
// name is empty, so there is no name to write the document under.
bool has_file_name(const fs::path& target) {
    const fs::path name = target.filename();
    return !name.empty() && name != "." && name != "..";
}

// Every "copy" and "deduplicate" reference pointed at its place in the
// target's "audio" folder, with the content hash.
std::expected<MediaRefMapping, std::string> reference_mapping(const CollectPlan& plan) {
    // Items with other actions get no entry, so factory media and files already in the project
    // keep their references as they are.
    MediaRefMapping mapping;
    for (const CollectPlanItem& item : plan.items) {
        if (item.action != CollectPlanAction::Copy && item.action != CollectPlanAction::Deduplicate) continue;
        if (!item.destination_path) return fail("mapped item has no destination");
        // Copies go to the "audio" folder joined with this path, so a ".." component or a leading
        // "/" would lead out of that folder.
        if (!is_plain_relative_path(*item.destination_path)) {
            return fail("unsafe collect destination: " + *item.destination_path);
        }
        // The plan holds one item per media key, so no entry overwrites another.
        mapping[media_key(item.source_ref)] = AudioFileRef{"project", *item.destination_path, item.content_hash};
    }
    return mapping;
}

// Looks at copies alone: a deduplicated item shares its owner's destination on purpose and would
// otherwise be reported as a clash.
std::expected<void, std::string> check_copy_items(const CollectPlan& plan, const fs::path& audio_folder) {
    std::set<fs::path> destinations;
    for (const CollectPlanItem& item : plan.items) {
        if (item.action != CollectPlanAction::Copy) continue;
        // The copy loop in collect_all_and_save dereferences both optionals without a test of its
        // own and relies on these two.
        if (!item.canonical_path) return fail("copy item has no source path");
        if (!item.destination_path) return fail("copy item has no destination path");
        // Two contents for one name: the second would replace the first.
        const fs::path destination = audio_folder / *item.destination_path;
        // Normalised first, so that "x/./a.wav" and "x/a.wav" count as one destination.
        if (!destinations.insert(destination.lexically_normal()).second) {
            return fail("collect destination exists with different content: " + path_text(destination));
        }
    }
    return {};
}

// Used after the media were published. The folder flush comes after the replacement, so a failure
// there means the new document already stands; the other steps are reported as leaving the old
// one.
std::string document_failure(const fs::path& document, const persistence::AtomicReplaceError& error) {
    std::string text = "write project document " + path_text(document) + ": " + error.display();
    if (error.step == AtomicReplaceStep::flush_folder) {
        return text + " (the new document is in place, but its folder was not flushed)";
    }
    return text + " (the previous project document is unchanged; the collected media were added)";
}

} // namespace

// Cancellation is polled between steps, for the last time just before publish. Once files start to
// move, the call runs on to success or to an error, so a cancelled collect leaves neither
// published media nor a new document.
std::expected<CollectAllSaveResult, std::string> collect_all_and_save(const fs::path& target,
                                                                      const project::Project& project,
                                                                      const audio_files::AudioRoots& roots,
                                                                      CollectProgressSink& progress,
                                                                      const CollectCancelFlag& cancel,
                                                                      MediaFileOperations& files) {
    const auto folder = target_folder(target);
    if (!folder) return std::unexpected(folder.error());
    if (cancel.cancelled()) return fail("collect cancelled");

    CollectAllSaveResult result;
    // The references arrive without duplicates and in clip order, so the first clip that uses a
    // content decides the destination its duplicates share.
    result.plan = build_collect_plan_for_target(project_media_refs(project), roots, target);
    const CollectPlan& plan = result.plan;
    // A single missing or unreadable file stops the whole collect, so no document is written with
    // only part of its media beside it.
    if (plan.missing_count != 0) {
        return fail("collect aborted: " + std::to_string(plan.missing_count) + " media file(s) are missing");
    }
    // Building the plan hashes the media files, which can take long, so the flag is asked again.
    if (cancel.cancelled()) return fail("collect cancelled");

    // Everything that can be refused is refused before anything is written.
    const fs::path audio_folder = *folder / "audio";
    if (auto checked = check_copy_items(plan, audio_folder); !checked) return std::unexpected(checked.error());
    auto mapping = reference_mapping(plan);
    if (!mapping) return std::unexpected(mapping.error());
    // The references are rewritten in a clone; the caller's project stays as it was, whether the
    // collect succeeds or fails.
    result.project = project.clone();
    map_project_media_refs(result.project, *mapping);
    if (!has_file_name(target)) return fail("project path has no file name");
    // Encoded while the disk is still untouched, so a failure here leaves no media behind. The
    // same bytes are written at the end.
    auto document_bytes = persistence::encode(result.project);
    if (!document_bytes) return std::unexpected(std::move(document_bytes.error()));
    // A folder or a device where the document goes is found before any copy.
    const fs::path document = *folder / target.filename();
    // Reported as the replacement's own check_target step, so the text reads the same as a failure
    // of that step at the end.
    if (const auto place = daw::core::replacement_target(document); !place) {
        return fail("write project document " + path_text(document) + ": " +
                    persistence::AtomicReplaceError{AtomicReplaceStep::check_target, place.error()}.display());
    }

    StagedMedia staged(files);
    // Made even when the plan copies nothing, because the document goes there too. On success the
    // destructor's rmdir leaves the folder alone, since it then holds the document.
    if (auto created = staged.create_folders(*folder); !created) return std::unexpected(created.error());
    std::uint64_t verified = 0;
    for (const CollectPlanItem& item : plan.items) {
        if (item.action != CollectPlanAction::Copy) continue;
        if (cancel.cancelled()) return fail("collect cancelled");
        const fs::path destination = audio_folder / *item.destination_path;
        // A destination may lie in a subfolder, such as "audio/media" for outside media. A folder
        // made for an earlier item is found existing and is not recorded again.
        if (auto created = staged.create_folders(destination.parent_path()); !created) {
            return std::unexpected(created.error());
        }
        // The hash is the one taken while planning, so a source whose content changed since then
        // is refused instead of copied.
        if (auto copied = staged.stage(*item.canonical_path, destination, item.content_hash.value_or("")); !copied) {
            return std::unexpected(copied.error());
        }
        // Reported after the copy's hash was checked: with three copies the reports run from 1 of
        // 3 to 3 of 3. Deduplicated items do not count.
        progress.collect_progress({++verified, plan.copy_file_count, path_text(*item.canonical_path)});
    }
    // The contents are flushed before any final name exists, and the destinations are inspected as
    // late as possible before the renames.
    if (auto flushed = staged.flush(); !flushed) return std::unexpected(flushed.error());
    if (auto checked = staged.check_destinations(); !checked) return std::unexpected(checked.error());
    if (cancel.cancelled()) return fail("collect cancelled");

    if (auto published = staged.publish(); !published) return std::unexpected(published.error());
    // Comes last because it is the step that gives up the old document: a failure further up
    // leaves that document untouched.
    if (auto written = persistence::replace_through_process_temporary(document, *document_bytes,
                                                                      document_temporary_sequence);
        !written) {
        return fail(document_failure(document, written.error()));
    }
    return result;
}

} // namespace korvanel::project_media
