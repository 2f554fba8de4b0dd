#pragma once
// What collecting a project's media into a target project would do with each
// distinct reference, decided by resolving and hashing (never changing) the
// files: "copy" into the target's "audio" folder, "deduplicate" onto the copy
// that owns the same content (always that copy's destination), leave an
// "alreadyProject" file, "skipFactory", or report it "missing" with the
// reason. Only a plain relative "project" path keeps its own destination or
// counts as the target's own file; any other reference goes to the portable
// destination "media/{12 hash digits}-{file name}". The plan never fails as a
// whole. Pure functions over the file system; any thread.

#include "korvanel/project_media/project_media_refs.hpp"

#include "korvanel/audio_files/audio_roots.hpp"

#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::project_media {

namespace json = daw::core::json;

enum class CollectPlanAction : std::uint8_t { Copy, AlreadyProject, Deduplicate, SkipFactory, Missing };

constexpr std::array<std::string_view, 5> json_enum_names(json::Tag<CollectPlanAction>) {
    return {"copy", "alreadyProject", "deduplicate", "skipFactory", "missing"};
}

// JSON: all seven keys in this order, an absent value as null.
struct CollectPlanItem {
    AudioFileRef source_ref{};                              // "sourceRef"
    std::optional<std::filesystem::path> canonical_path{};  // "canonicalPath", as text
    std::optional<std::string> destination_path{};          // "destinationPath", relative to the target's "audio"
    std::optional<std::string> content_hash{};              // "contentHash"
    std::optional<std::uint64_t> size_bytes{};              // "sizeBytes"
    CollectPlanAction action = CollectPlanAction::Missing;  // "action"
    std::optional<std::string> detail{};                    // "detail"

    bool operator==(const CollectPlanItem&) const = default;
};

// JSON: "items", "copyFileCount", "copyBytes", "missingCount", "deduplicatedCount".
struct CollectPlan {
    std::vector<CollectPlanItem> items{};
    std::uint64_t copy_file_count = 0;
    std::uint64_t copy_bytes = 0;
    std::uint64_t missing_count = 0;
    std::uint64_t deduplicated_count = 0;

    bool operator==(const CollectPlan&) const = default;
};

void write_json(json::JsonWriter& writer, const CollectPlanItem& item);
void write_json(json::JsonWriter& writer, const CollectPlan& plan);

// "media/{first 12 digits of hash}-{file name of source}", or "media.bin" when
// the source has no file name or it is not valid UTF-8.
[[nodiscard]] std::string portable_destination(std::string_view hash, const std::filesystem::path& source);

// `target`: the target project's file; the roots' project is the target when
// both are absent, or both present and equal component by component.
[[nodiscard]] CollectPlan build_collect_plan_for_target(const std::vector<AudioFileRef>& references,
                                                        const audio_files::AudioRoots& roots,
                                                        const std::optional<std::filesystem::path>& target);

} // namespace korvanel::project_media
