#pragma once
// Files that could replace missing references. `search_relink_candidates`
// walks a folder (symbolic links neither followed nor offered; at most
// 100,000 regular files), visits the files in path order, and rates each one
// it has to read: by content for a reference with a hash ("hash"), by file
// name, case-sensitively, for one without ("basename"); a file is read only
// when some reference carries a hash or its name matches a hashless one. The
// candidates come "hash" first, then by path. `inspect_relink_candidate`
// rates one chosen file for one reference, "mismatch" included. Each answers
// its whole result or one error text (system error texts, the texts of
// `sha256_file`, the file limit). Blocking, for a worker thread; changes nothing.

#include "korvanel/project_media/project_media_refs.hpp"

#include "daw/core/json_write.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::project_media {

namespace json = daw::core::json;

// In sorting order.
enum class RelinkMatchKind : std::uint8_t { Hash, Basename, Mismatch };

constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<RelinkMatchKind>) {
    return {"hash", "basename", "mismatch"};
}

// JSON: "missingRef", "path" (as text), "contentHash", "sizeBytes", "matchKind".
struct RelinkCandidate {
    AudioFileRef missing_ref{};
    std::filesystem::path path{}; // canonical
    std::string content_hash{};
    std::uint64_t size_bytes = 0;
    RelinkMatchKind match_kind = RelinkMatchKind::Mismatch;

    bool operator==(const RelinkCandidate&) const = default;
};

void write_json(json::JsonWriter& writer, const RelinkCandidate& candidate);

inline constexpr std::size_t kMaxRelinkSearchFiles = 100000;

// Appends the regular files below `folder`, depth first in listing order;
// beyond `max_files` of them: "relink search stopped: more than {} files below {}".
[[nodiscard]] std::expected<void, std::string> list_files_recursive(const std::filesystem::path& folder,
                                                                    std::vector<std::filesystem::path>& list,
                                                                    std::size_t max_files = kMaxRelinkSearchFiles);

[[nodiscard]] std::expected<std::vector<RelinkCandidate>, std::string> search_relink_candidates(
    const std::vector<AudioFileRef>& missing_refs, const std::filesystem::path& folder,
    std::size_t max_files = kMaxRelinkSearchFiles);

[[nodiscard]] std::expected<RelinkCandidate, std::string> inspect_relink_candidate(
    const AudioFileRef& missing_ref, const std::filesystem::path& file);

} // namespace korvanel::project_media
