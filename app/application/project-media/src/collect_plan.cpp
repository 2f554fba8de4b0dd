/*
 * Decides, without writing to the disk, what a collect has to do with each distinct media
 * reference: leave it to the application, keep it, copy it, share an earlier copy or report it
 * missing. References are taken in input order, resolved against the roots and hashed, and the
 * content hash ties a later reference to the first one that was copied. The input order therefore
 * settles which reference owns a shared content. Hashing reads the files in full, so planning
 * takes time in proportion to the media.
 */
#include "korvanel/project_media/collect_plan.hpp"

#include "korvanel/project_media/media_paths.hpp"
#include "korvanel/project_media/sha256_file.hpp"

#include "korvanel/audio_files/audio_file_repo.hpp"

#include "daw/core/utf8_text.hpp"

#include <map>
#include <set>
#include <system_error>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

// The path's components without separators and inner "." marks, so that
// "a//b" and "a/./b" name what "a/b" names.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> kept;
    for (const fs::path& element : path) {
        // "a//./b/" becomes "a", "b". A leading "." is kept, so "./a" and "a" differ; the
        // comparison goes by the text and does not follow links.
        if (element.empty() || (element == "." && !kept.empty())) continue;
        kept.push_back(element);
    }
    return kept;
}

bool target_is_roots_project(const audio_files::AudioRoots& roots, const std::optional<fs::path>& target) {
    // With neither path the answer is true, with just one of them false.
    if (!target || !roots.project_path) return !target && !roots.project_path;
    return components(*target) == components(*roots.project_path);
}

// The first reference that was copied with a content, and where its copy goes.
struct ContentOwner {
    MediaKey key;
    std::string destination;
};

std::string same_content_as(const ContentOwner& owner) {
    return "same content as " + owner.key.first + ":" + owner.key.second;
}

} // namespace

// The hash prefix keeps equally named files with different contents apart: a hash starting
// "0123456789abcdef" and the source "/x/kick.wav" give "media/0123456789ab-kick.wav".
std::string portable_destination(std::string_view hash, const fs::path& source) {
    const std::optional<fs::path> name = audio_files::audio_file_repo::last_component(source);
    if (!name || !daw::core::is_valid_utf8(name->native())) return "media.bin";
    std::string destination = "media/";
    destination.append(hash.substr(0, 12)).append("-").append(name->native());
    return destination;
}

CollectPlan build_collect_plan_for_target(const std::vector<AudioFileRef>& references,
                                          const audio_files::AudioRoots& roots, const std::optional<fs::path>& target) {
    const bool into_own_project = target_is_roots_project(roots, target);
    CollectPlan plan;
    std::set<MediaKey> seen;
    std::map<std::string, ContentOwner> owners; // by content hash

    for (const AudioFileRef& reference : references) {
        // A repeated key adds no item, so the counters below are not raised twice for it.
        if (!seen.insert(media_key(reference)).second) continue;
        CollectPlanItem& item = plan.items.emplace_back();
        item.source_ref = reference;

        // Neither resolved nor read, so the hash is whatever the reference carries, possibly none.
        if (reference.source == "factory") {
            item.action = CollectPlanAction::SkipFactory;
            item.content_hash = reference.hash;
            item.detail = "factory media is supplied by the application";
            continue;
        }
        const auto resolved = audio_files::audio_file_repo::resolve(reference, roots);
        // The loop goes on after a missing file, so the plan lists all of them and not just the
        // first.
        if (!resolved) {
            item.action = CollectPlanAction::Missing;
            item.content_hash = reference.hash;
            item.detail = resolved.error().display();
            ++plan.missing_count;
            continue;
        }
        std::error_code ignored;
        fs::path canonical = fs::canonical(*resolved, ignored);
        // A failed canonical returns an empty path. The resolved one is used then, and hashing it
        // gives the error text if the file is gone.
        item.canonical_path = canonical.empty() ? *resolved : std::move(canonical);
        auto digest = sha256_file(*item.canonical_path);
        if (!digest) {
            item.action = CollectPlanAction::Missing;
            item.content_hash = reference.hash;
            item.detail = std::move(digest.error());
            ++plan.missing_count;
            continue;
        }
        // From here on the file's actual content counts, not the hash the reference carried.
        item.content_hash = digest->hex;
        item.size_bytes = digest->size_bytes;

        // Only a plain relative path stays where it is inside a project's
        // "audio" folder; any other "project" path that resolves (one naming a
        // folder, "a/.") is collected like outside media, so nothing is written
        // outside the target.
        const bool own_layout = reference.source == "project" && is_plain_relative_path(reference.path);
        // Take the project path "drums/kick.wav": into its own project it stays put, into another
        // target it is copied to the same relative path, and media from outside that layout gets a
        // "media/" name.
        const bool belongs_to_target = own_layout && into_own_project;
        const auto owner = owners.find(digest->hex);
        // Tested before the owner, so a file already in place keeps its path even when an earlier
        // reference copies the same content. It does not become an owner itself: later outside
        // media with that content is still copied.
        if (belongs_to_target) {
            item.action = CollectPlanAction::AlreadyProject;
            item.destination_path = reference.path;
            if (owner != owners.end()) item.detail = same_content_as(owner->second);
        } else if (owner != owners.end()) {
            // Onto the owner's copy, whichever layout either follows: the
            // reference must name a file the collect writes.
            item.action = CollectPlanAction::Deduplicate;
            item.destination_path = owner->second.destination;
            item.detail = same_content_as(owner->second);
            ++plan.deduplicated_count;
        } else {
            item.action = CollectPlanAction::Copy;
            item.destination_path =
                own_layout ? reference.path : portable_destination(digest->hex, *item.canonical_path);
            // Only a copy becomes an owner, so a deduplicated item points straight at a file that
            // gets written, and copy_bytes counts each copied content once.
            owners.emplace(digest->hex, ContentOwner{media_key(reference), *item.destination_path});
            ++plan.copy_file_count;
            plan.copy_bytes += digest->size_bytes;
        }
    }
    return plan;
}

// The canonical path goes through path_text because file names may hold bytes that are not UTF-8;
// the result is meant for reading and may not open the file again.
void write_json(json::JsonWriter& writer, const CollectPlanItem& item) {
    writer.begin_object();
    writer.field("sourceRef", item.source_ref);
    writer.key("canonicalPath");
    if (item.canonical_path) {
        writer.string(path_text(*item.canonical_path));
    } else {
        writer.null();
    }
    writer.field("destinationPath", item.destination_path);
    writer.field("contentHash", item.content_hash);
    writer.field("sizeBytes", item.size_bytes);
    writer.field("action", item.action);
    writer.field("detail", item.detail);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const CollectPlan& plan) {
    writer.begin_object();
    writer.field("items", plan.items);
    writer.field("copyFileCount", plan.copy_file_count);
    writer.field("copyBytes", plan.copy_bytes);
    writer.field("missingCount", plan.missing_count);
    writer.field("deduplicatedCount", plan.deduplicated_count);
    writer.end_object();
}

} // namespace korvanel::project_media
