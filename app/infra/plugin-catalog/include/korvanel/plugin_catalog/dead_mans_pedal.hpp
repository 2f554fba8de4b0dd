#pragma once
// The scan pedal, "plugin_scan_pending.txt" beside the plug-in cache: the
// bundles whose probe is under way. A bundle still named there when a scan
// starts was being probed when the application stopped, and is skipped. The
// file holds one path per line in ascending order of their components, joined
// by "\n" with none after the last, and exists only while it names a bundle.
// Reading takes "\r\n" line ends, trims every line and ignores blank ones; a
// file above 2 MiB reads as empty. Every error is ignored: a pedal that cannot
// be written only loses the automatic skip. The scan thread only.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

namespace korvanel::plugin_catalog {

class DeadMansPedal {
public:
    static constexpr std::string_view kFileName = "plugin_scan_pending.txt";
    static constexpr std::uint64_t kMaxFileBytes = 2ULL * 1024 * 1024;

    explicit DeadMansPedal(std::filesystem::path file) : file_(std::move(file)) {}

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return file_; }

    // The paths in the file; empty when it is missing, unreadable or too large.
    [[nodiscard]] std::set<std::filesystem::path> read_stale() const;
    // Adds the path; writes only when it was not there yet.
    void begin(const std::filesystem::path& bundle) const;
    // Removes the path; writes only when it was there.
    void finish(const std::filesystem::path& bundle) const;
    // Replaces the file crash-safely, or deletes it for an empty set.
    void write(const std::set<std::filesystem::path>& paths) const;

private:
    std::filesystem::path file_;
};

} // namespace korvanel::plugin_catalog
