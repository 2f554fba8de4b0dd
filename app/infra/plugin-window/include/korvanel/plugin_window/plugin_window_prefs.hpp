#pragma once
// Where each plug-in instance's floating editor window was and how large,
// by instance id, in memory and in "plugin_window_prefs.json" of the data
// folder: {"version": 1, "entries": {"<instance id>": {"x", "y", "width",
// "height"}}} (the values also as an array in that order), written pretty
// without a final line end. Values are logical units (physical pixels divided
// by the window's scale factor), the same both ways.
// Reading: a file that cannot be read, is larger than 2 MiB, is not such a
// document (a key missing or repeated, a value outside its integer type) gives
// an empty store; rectangles outside the valid ranges load but `get` ignores
// them. Writing: every `set` replaces the whole file crash-safely (a temporary
// file renamed over it), one writer at a time, each writing the newest map;
// the map's lock is never held while the disk is written, and write failures
// are silent (the rectangle stays in memory). `set_without_waiting` leaves the
// write to the store's own writer thread (made on first use, and joined once
// it has written what is pending when the store goes), for callers that must
// never wait for the disk, such as the main thread. Any thread.

#include "korvanel/shell/app_folders.hpp"

#include "daw/core/json_fields.hpp"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace korvanel::plugin_window {

namespace json = daw::core::json;

inline constexpr std::string_view kPluginWindowPrefsFileName = "plugin_window_prefs.json";
inline constexpr std::uint64_t kPluginWindowPrefsMaxBytes = std::uint64_t{2} * 1024 * 1024;

// The valid ranges, bounds included.
inline constexpr std::int32_t kPrefsMinPosition = -32000;
inline constexpr std::int32_t kPrefsMaxPosition = 32000;
inline constexpr std::uint32_t kPrefsMinSide = 1;
inline constexpr std::uint32_t kPrefsMaxSide = 16383;

struct PluginWindowPrefs {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] bool in_valid_ranges() const noexcept;
    friend bool operator==(const PluginWindowPrefs&, const PluginWindowPrefs&) = default;
};
// {"x", "y", "width", "height"}, all required.
constexpr auto json_fields(json::Tag<PluginWindowPrefs>) {
    return json::fields<PluginWindowPrefs>(
        "struct PluginWindowPrefs", json::required("x", &PluginWindowPrefs::x), json::required("y", &PluginWindowPrefs::y),
        json::required("width", &PluginWindowPrefs::width), json::required("height", &PluginWindowPrefs::height));
}

class PluginWindowPrefsStore {
public:
    // The store of the data folder; fails only without one: "app_data_dir: {}".
    [[nodiscard]] static std::expected<std::shared_ptr<PluginWindowPrefsStore>, std::string> create(
        const shell::FolderResult& data_dir);
    // Loads `file` (a missing folder is not created here).
    explicit PluginWindowPrefsStore(std::filesystem::path file);

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }
    // None when never stored or outside the valid ranges.
    [[nodiscard]] std::optional<PluginWindowPrefs> get(std::string_view instance_id) const;
    // Stores whatever it is given and rewrites the file (creating its folder).
    void set(std::string instance_id, PluginWindowPrefs prefs);
    // The same; the file is rewritten on the writer thread, later.
    void set_without_waiting(std::string instance_id, PluginWindowPrefs prefs);

private:
    void store(std::string instance_id, PluginWindowPrefs prefs);
    void write_newest();
    void run_writer(std::stop_token stop);

    const std::filesystem::path file_;
    mutable std::mutex map_mutex_;
    std::unordered_map<std::string, PluginWindowPrefs> entries_;
    std::mutex file_mutex_; // one writer at a time; taken before the map's lock, never inside it
    std::mutex writer_mutex_;
    std::condition_variable_any writer_wake_;
    bool write_pending_ = false;
    std::jthread writer_; // last: stopped and joined before the rest goes
};

// The start-up step: the store, or none after writing "[plugin_window_prefs]
// init failed: {}" and a line end to standard error (windows then open and
// close without saved rectangles).
[[nodiscard]] std::shared_ptr<PluginWindowPrefsStore> start_plugin_window_prefs(const shell::FolderResult& data_dir);

} // namespace korvanel::plugin_window
