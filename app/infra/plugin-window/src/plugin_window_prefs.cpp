/*
 * Remembers the position and size of each plug-in window in memory and mirrors them to a JSON
 * file. The map is loaded once at construction and afterwards the file is only written. A change
 * goes into the map first, then the whole map is written, either by the caller or by one
 * background thread that merges requests. Separate locks cover the map, the file and the writer's
 * state, so reading a value does not wait for the disk.
 */
#include "korvanel/plugin_window/plugin_window_prefs.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/thread_name.hpp"

#include <cstdio>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace korvanel::plugin_window {

namespace {

constexpr std::string_view kTemporaryName = "plugin_window_prefs.json.tmp";

// The file as a whole: both keys required, "version" not compared.
struct PrefsFileV1 {
    std::uint32_t version = 1;
    std::map<std::string, PluginWindowPrefs> entries;
};

constexpr auto json_fields(json::Tag<PrefsFileV1>) {
    return json::fields<PrefsFileV1>("struct PrefsFileV1", json::required("version", &PrefsFileV1::version),
                                     json::required("entries", &PrefsFileV1::entries));
}

// A file that is missing, too large, malformed or has a duplicate key yields an empty map. No
// error is passed on, and the next successful write replaces that file.
std::unordered_map<std::string, PluginWindowPrefs> load_entries(const std::filesystem::path& file) {
    auto bytes = persistence::read_bytes_with_size_cap(file, kPluginWindowPrefsMaxBytes, persistence::file_too_large);
    if (!bytes) return {};
    auto parsed = json::parse(*bytes, json::ParseOptions{json::DuplicateKeys::refuse});
    if (!parsed) return {};
    auto read = json::read<PrefsFileV1>(*parsed, {json::ReadMode::document});
    if (!read) return {};
    return {std::make_move_iterator(read->entries.begin()), std::make_move_iterator(read->entries.end())};
}

} // namespace

// All bounds are inclusive, and one value outside them rejects the whole record.
bool PluginWindowPrefs::in_valid_ranges() const noexcept {
    return x >= kPrefsMinPosition && x <= kPrefsMaxPosition && y >= kPrefsMinPosition && y <= kPrefsMaxPosition &&
           width >= kPrefsMinSide && width <= kPrefsMaxSide && height >= kPrefsMinSide && height <= kPrefsMaxSide;
}

std::expected<std::shared_ptr<PluginWindowPrefsStore>, std::string> PluginWindowPrefsStore::create(
    const shell::FolderResult& data_dir) {
    if (!data_dir) return std::unexpected("app_data_dir: " + data_dir.error());
    return std::make_shared<PluginWindowPrefsStore>(*data_dir / kPluginWindowPrefsFileName);
}

// A failure is logged and answered with null, so callers must be ready to run without a store.
std::shared_ptr<PluginWindowPrefsStore> start_plugin_window_prefs(const shell::FolderResult& data_dir) {
    auto store = PluginWindowPrefsStore::create(data_dir);
    if (store) return std::move(*store);
    std::fprintf(stderr, "[plugin_window_prefs] init failed: %s\n", store.error().c_str());
    return nullptr;
}

// load_entries reads the member, as the parameter is already moved from; `file_` must therefore
// stay declared before `entries_`.
PluginWindowPrefsStore::PluginWindowPrefsStore(std::filesystem::path file)
    : file_(std::move(file)), entries_(load_entries(file_)) {}

std::optional<PluginWindowPrefs> PluginWindowPrefsStore::get(std::string_view instance_id) const {
    std::lock_guard lock(map_mutex_);
    const auto found = entries_.find(std::string(instance_id));
    // Ranges are checked on reading, not on storing: an invalid record looks absent here but stays
    // in the map and is written back to the file.
    if (found == entries_.end() || !found->second.in_valid_ranges()) return std::nullopt;
    return found->second;
}

void PluginWindowPrefsStore::store(std::string instance_id, PluginWindowPrefs prefs) {
    std::lock_guard lock(map_mutex_);
    entries_.insert_or_assign(std::move(instance_id), prefs);
}

// Returns after the write was tried on the calling thread; a failed write is not reported.
void PluginWindowPrefsStore::set(std::string instance_id, PluginWindowPrefs prefs) {
    store(std::move(instance_id), prefs);
    write_newest();
}

void PluginWindowPrefsStore::set_without_waiting(std::string instance_id, PluginWindowPrefs prefs) {
    store(std::move(instance_id), prefs);
    {
        std::lock_guard lock(writer_mutex_);
        write_pending_ = true;
        // The thread is started by the first call that needs it and then serves the later ones.
        if (!writer_.joinable()) {
            try {
                writer_ = std::jthread([this](std::stop_token stop) { run_writer(std::move(stop)); });
            } catch (const std::system_error&) {
                // Clearing the flag also skips the hand-over below, so control leaves the block,
                // drops the writer lock and reaches the direct write.
                write_pending_ = false; // no thread to be had: written here after all
            }
        }
        if (write_pending_) {
            writer_wake_.notify_one();
            return;
        }
    }
    write_newest();
}

void PluginWindowPrefsStore::run_writer(std::stop_token stop) {
    daw::core::set_current_thread_role("korvanel-plugin-window-prefs");
    std::unique_lock lock(writer_mutex_);
    // Once stopped, what is still pending is written before the thread ends.
    while (writer_wake_.wait(lock, stop, [&] { return write_pending_; })) {
        // Cleared before the write, so a request made during it sets the flag again and gets
        // another pass. Three calls during one write lead to a single further write that holds all
        // three changes.
        write_pending_ = false;
        // Unlocked for the write, so set_without_waiting does not wait for the disk.
        lock.unlock();
        write_newest();
        lock.lock();
    }
}

void PluginWindowPrefsStore::write_newest() {
    // Taken before the map lock. Code holding the map lock must not ask for this one, or the two
    // could deadlock.
    std::lock_guard writing(file_mutex_);
    // Copied under the file lock, so a writer that waited writes what the
    // others stored meanwhile too, never an older map over a newer one.
    std::vector<std::pair<std::string, PluginWindowPrefs>> entries;
    {
        std::lock_guard lock(map_mutex_);
        entries.assign(entries_.begin(), entries_.end());
    }
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // The write is given up quietly, but the values stay in the map and go out with the next
    // successful write.
    if (error) return;
    std::string bytes;
    {
        json::JsonWriter writer = json::JsonWriter::pretty(bytes);
        writer.begin_object();
        // The loader requires both keys, so "version" has to be written although its value is not
        // compared.
        writer.field("version", std::uint32_t{1});
        writer.key("entries");
        writer.begin_object();
        for (const auto& [id, prefs] : entries) writer.field(id, prefs);
        writer.end_object();
        writer.end_object();
    }
    (void)persistence::atomic_file_replace(file_, kTemporaryName, bytes);
}

} // namespace korvanel::plugin_window
