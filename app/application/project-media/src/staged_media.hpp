#pragma once
// The media half of an additive collect: files copied to hidden temporaries
// beside their destinations and verified, flushed to disk, the destinations
// checked, then the temporaries renamed into place without replacing and the
// folders flushed.
// Until `publish` begins, dropping the object removes every temporary and
// every folder it created (newest first); afterwards it removes what was not
// moved and the created folders that stayed empty. One thread.

#include "korvanel/project_media/media_file_operations.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::project_media {

class StagedMedia {
public:
    explicit StagedMedia(MediaFileOperations& files) : files_(files) {}
    ~StagedMedia();
    StagedMedia(const StagedMedia&) = delete;
    StagedMedia& operator=(const StagedMedia&) = delete;

    // `folder` and its missing parents; a failure is the system error text.
    [[nodiscard]] std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

    // A verified copy of `source` waiting beside `destination`: "copy {} -> {}: {}",
    // the texts of `sha256_file`, "hash verification failed: {source}".
    [[nodiscard]] std::expected<void, std::string> stage(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         const std::string& content_hash);

    // Every staged copy flushed to disk, before any rename: "copy {} -> {}: {}".
    [[nodiscard]] std::expected<void, std::string> flush();

    // Before any rename: each destination is absent or a regular file with
    // the staged content (then kept), else "collect destination exists with
    // different content: {}".
    [[nodiscard]] std::expected<void, std::string> check_destinations();

    // Renames and flushes; the error names the step and what stayed.
    [[nodiscard]] std::expected<void, std::string> publish();

private:
    struct Staged {
        std::filesystem::path source;
        std::filesystem::path destination;
        std::filesystem::path temporary;
        std::string content_hash;
        bool keep_existing = false;
        bool moved = false;
    };

    MediaFileOperations& files_;
    std::vector<Staged> staged_;
    std::vector<std::filesystem::path> created_folders_;
};

} // namespace korvanel::project_media
