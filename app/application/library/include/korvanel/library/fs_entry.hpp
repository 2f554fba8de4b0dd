#pragma once
// One entry of a library listing or search as the user interface shows it,
// and the order of every such answer: folders first, then by name in Unicode
// lower case compared byte by byte, equal names keeping their order. Names
// and paths are text with bytes that are not UTF-8 replaced by U+FFFD. Plain
// values; any thread.

#include "daw/core/json_fields.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::library {

namespace json = daw::core::json;

struct FsEntry {
    std::string name{};
    std::string path{};
    bool is_dir = false;              // the entry itself; a link to a folder is not one
    std::uint64_t size = 0;           // 0 for folders
    std::optional<std::string> ext{}; // lower case; none for folders

    bool operator==(const FsEntry&) const = default;
};

constexpr auto json_fields(json::Tag<FsEntry>) {
    return json::fields<FsEntry>("struct FsEntry", json::required("name", &FsEntry::name),
                                 json::required("path", &FsEntry::path), json::required("isDir", &FsEntry::is_dir),
                                 json::required("size", &FsEntry::size), json::optional("ext", &FsEntry::ext));
}

void sort_fs_entries(std::vector<FsEntry>& entries);

} // namespace korvanel::library
