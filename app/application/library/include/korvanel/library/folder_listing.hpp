#pragma once
// Listing a library folder and searching below folders by name, for the
// file choosers of the user interface; both are bounded and open to any
// folder. `list_dir` answers at most 5,000 entries (the first ones the file
// system lists), names beginning with "." left out, links shown as the links
// themselves; it fails only when the folder cannot be listed (system error
// text). `search_paths` walks its roots breadth first, reads at most 10,000
// entries, answers at most 200 whose lower-case name contains the trimmed,
// lower-cased query, never enters a hidden folder nor follows a link, and
// never fails. Both answer in `sort_fs_entries` order. Blocking; any thread.

#include "korvanel/library/fs_entry.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::library {

inline constexpr std::size_t kMaxListedEntries = 5000;
inline constexpr std::size_t kMaxSearchedEntries = 10000;
inline constexpr std::size_t kMaxSearchMatches = 200;

[[nodiscard]] std::expected<std::vector<FsEntry>, std::string> list_dir(const std::filesystem::path& folder);

[[nodiscard]] std::vector<FsEntry> search_paths(const std::vector<std::filesystem::path>& roots,
                                                std::string_view query);

} // namespace korvanel::library
