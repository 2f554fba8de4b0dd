/*
 * Orders entries folders first, then by lower-case name. It sorts indices rather than the entries,
 * then moves each entry once into its place.
 */
#include "korvanel/library/fs_entry.hpp"

#include "name_lower_case.hpp"

#include <algorithm>
#include <numeric>

namespace korvanel::library {

void sort_fs_entries(std::vector<FsEntry>& entries) {
    // Each name lowered once, not at every comparison.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const FsEntry& entry : entries) keys.push_back(lower_case(entry.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so "Kick" and "kick" keep their incoming order. For b.txt, the folder Zed and A.txt
    // the indices become 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
        return keys[a] < keys[b];
    });
    std::vector<FsEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t index : order) sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
}

} // namespace korvanel::library
