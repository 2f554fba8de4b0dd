#include "korvanel/library/track_thumbnails.hpp"

#include "korvanel/library/image_data_url.hpp"

#include "bounded_read.hpp"
#include "file_extension.hpp"
#include "folder_reader.hpp"
#include "name_lower_case.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/utf8_text.hpp"

#include <algorithm>

namespace korvanel::library {
namespace {

struct Candidate {
    std::string name;      // as stored
    std::string extension; // lower case, a supported type
    std::string key;       // lower-case text of the name
};

// Every entry that may be an image, read from the listing and the entries'
// own status only, in name order; nothing is read yet.
std::vector<Candidate> candidates_in(FolderReader& listing) {
    std::vector<Candidate> found;
    while (const auto entry = listing.next()) {
        const std::string_view name(entry->name);
        if (name.front() == '.') continue;
        struct stat own {};
        if (!listing.own_status(entry->name, own) || !S_ISREG(own.st_mode)) continue;
        if (static_cast<std::uint64_t>(own.st_size) > kMaxThumbnailFileBytes) continue;
        auto extension = lower_case_extension(name);
        if (!extension || !image_media_type(*extension)) continue;
        found.push_back({std::string(name), std::move(*extension), lower_case(daw::core::lossy_utf8(name))});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    return found;
}

void truncate(ThumbnailBudget& budget) {
    if (budget.truncated) return;
    budget.truncated = true;
    daw::core::print_diagnostic("[thumbnails] list truncated at " + std::to_string(budget.answered) + " images\n");
}

} // namespace

std::vector<TrackThumbnail> read_thumbnails(const std::filesystem::path& folder, const std::string& source,
                                            ThumbnailBudget& budget) {
    std::vector<TrackThumbnail> thumbnails;
    FolderReader listing(folder);
    if (!listing) return thumbnails;
    // In answer order, so that a cap keeps the first images by name.
    for (const Candidate& candidate : candidates_in(listing)) {
        if (budget.images == 0) {
            truncate(budget);
            break;
        }
        const auto bytes = read_regular_file(folder / candidate.name, kMaxThumbnailFileBytes);
        if (!bytes) continue;
        if (bytes->size() > budget.image_bytes) {
            truncate(budget);
            break;
        }
        auto url = image_data_url(candidate.extension, *bytes);
        if (!url) continue;
        --budget.images;
        budget.image_bytes -= bytes->size();
        ++budget.answered;
        thumbnails.push_back({source, daw::core::lossy_utf8(candidate.name), std::move(*url)});
    }
    return thumbnails;
}

} // namespace korvanel::library
