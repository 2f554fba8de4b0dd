#pragma once
// Sorting a list that arrives as runs, most of them sorted already (a track's
// notes, its lane values, an automation clip's values, one track's part of a
// merged list): neighbouring runs that already follow each other are joined,
// and the rest are merged pairwise, the earlier run first at a tie, so the
// result is a stable sort of the whole list. It costs a log of the number of
// runs per element rather than of the number of elements.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace korvanel::playback::detail {

// Run starts: [bounds[i], bounds[i + 1]) for consecutive entries; the last
// entry is the list's size.
class RunBounds {
public:
    RunBounds() : bounds_{0} {}
    // Ends the current run at `size` (an empty run is left out).
    void close(std::size_t size) {
        if (size > bounds_.back()) bounds_.push_back(size);
    }
    void clear() { bounds_.assign(1, 0); }
    [[nodiscard]] std::vector<std::size_t>& bounds() noexcept { return bounds_; }

private:
    std::vector<std::size_t> bounds_;
};

// A stable sort that leaves a list already in order untouched: lists usually
// arrive sorted, and a stable sort would still take a buffer.
template <typename T, typename Less>
void stable_sort_unless_sorted(std::vector<T>& items, Less less) {
    if (!std::is_sorted(items.begin(), items.end(), less)) std::stable_sort(items.begin(), items.end(), less);
}

// Every run must be sorted by `less`. `scratch` lends its storage to the
// passes and takes over the list's old storage, so that callers merging list
// after list allocate once.
template <typename T, typename Less>
void merge_sorted_runs(std::vector<T>& items, RunBounds& runs, Less less, std::vector<T>& scratch) {
    std::vector<std::size_t>& bounds = runs.bounds();
    if (bounds.back() != items.size()) bounds.push_back(items.size());
    // A run that starts where its predecessor ends in order continues it.
    std::size_t joined = 1;
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const bool last = i + 1 == bounds.size();
        if (!last && !less(items[bounds[i]], items[bounds[i] - 1])) continue;
        bounds[joined++] = bounds[i];
    }
    bounds.resize(joined);
    std::vector<T>& merged = scratch;
    while (bounds.size() > 2) {
        merged.resize(items.size());
        std::vector<std::size_t> next{0};
        auto out = merged.begin();
        for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
            const auto first = items.begin() + static_cast<std::ptrdiff_t>(bounds[i]);
            const auto middle = items.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]);
            const auto last =
                i + 2 < bounds.size() ? items.begin() + static_cast<std::ptrdiff_t>(bounds[i + 2]) : middle;
            out = std::merge(first, middle, middle, last, out, less);
            next.push_back(static_cast<std::size_t>(out - merged.begin()));
        }
        items.swap(merged);
        bounds = std::move(next);
    }
}

template <typename T, typename Less>
void merge_sorted_runs(std::vector<T>& items, RunBounds& runs, Less less) {
    std::vector<T> scratch;
    merge_sorted_runs(items, runs, less, scratch);
}

// Runs that are not sorted are sorted first; `less` must then be a total
// order (callers end it with the push order), so the result equals a sort of
// the whole list.
template <typename T, typename Less>
void sort_runs(std::vector<T>& items, RunBounds& runs, Less less, std::vector<T>& scratch) {
    std::vector<std::size_t>& bounds = runs.bounds();
    if (bounds.back() != items.size()) bounds.push_back(items.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(bounds[i]);
        const auto last = items.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]);
        if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
    }
    merge_sorted_runs(items, runs, less, scratch);
}

} // namespace korvanel::playback::detail
