/*
 * Keeps rotating autosave copies per project in one folder and finds the newest one worth
 * recovering. File names carry all the bookkeeping: a generation is "{key}.g{ms}-{counter}" plus
 * the autosave suffix, a name without that tail ranks as the oldest, and "{key}.clean" marks a
 * clean close. Writing adds a generation, drops the marker and prunes old files; recovery walks
 * the generations newest first and passes over those not modified after the marker. Loading,
 * listing and discarding all rest on the same name parsing, so a change to the naming must reach
 * the writer and the parsers together.
 */
#include "korvanel/persistence/autosave_store.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"

#include "korvanel/persistence/project_document_codec.hpp"
#include "korvanel/persistence/project_file_store.hpp"

#include "korvanel/persistence/system_error_text.hpp"
#include "daw/core/process_temporary.hpp"
#include "daw/core/rfc3339.hpp"
#include "daw/core/utf8_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <set>
#include <system_error>

namespace korvanel::persistence {
namespace {

// Tells apart generations written within the same millisecond by this process. It starts at 0 in
// each process, so it orders files only when their milliseconds are equal.
std::atomic<std::uint64_t> generation_counter{0};

// Must match the ending that write_generation builds from a dot and autosave_extension; otherwise
// the files it writes would not be found again.
constexpr std::string_view autosave_suffix = ".korvanel.autosave";
constexpr std::string_view marker_suffix = ".clean";

// False for an empty text, so a tail such as "-5" or "5-" is not taken for a generation.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric order of two decimal texts of any length.
int compare_decimal(std::string_view a, std::string_view b) {
    // Drops leading zeros but keeps the last digit, so "000" becomes "0" and still has a length to
    // compare.
    const auto strip = [](std::string_view text) {
        while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
        return text;
    };
    a = strip(a);
    b = strip(b);
    // Without leading zeros the longer number is the larger one, and equal lengths compare digit
    // by digit as text: "007" against "12" becomes "7" against "12", so the first is smaller. No
    // conversion means that digits beyond 64 bits cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Where one of a project's files stands among its generations.
struct GenerationRank {
    // Set for a file named by the key alone; its two number texts then stay empty.
    bool legacy = false;
    std::string milliseconds{};
    std::string counter{};

    // Newer first; the legacy file after every generation.
    [[nodiscard]] bool newer_than(const GenerationRank& other) const {
        // When exactly one side is legacy, the other is newer. Two legacy ranks go on to compare
        // empty texts as equal, so neither is newer, as a sort needs.
        if (legacy != other.legacy) return other.legacy;
        if (const int ms = compare_decimal(milliseconds, other.milliseconds); ms != 0) return ms > 0;
        return compare_decimal(counter, other.counter) > 0;
    }
};

// "{ms}-{counter}" of a generation stem's tail, or none.
std::optional<GenerationRank> parse_generation_tail(std::string_view tail) {
    // Splits at the first dash, so "12-3-4" leaves "3-4" as the counter and is refused as not all
    // digits.
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto ms = tail.substr(0, dash);
    const auto counter = tail.substr(dash + 1);
    if (!all_digits(ms) || !all_digits(counter)) return std::nullopt;
    return GenerationRank{false, std::string(ms), std::string(counter)};
}

// The rank of `name` when it is one of the files of `key`, matched whole.
std::optional<GenerationRank> rank_for_key(std::string_view name, std::string_view key) {
    if (name.size() <= autosave_suffix.size() || !name.ends_with(autosave_suffix)) return std::nullopt;
    const auto stem = name.substr(0, name.size() - autosave_suffix.size());
    if (stem == key) return GenerationRank{true};
    // Beyond the key there must be ".g" and at least one more character. For the key "song", the
    // stem "song.g5-0" leaves the tail "5-0", while "song2.g5-0" is refused because ".g" does not
    // follow the key directly.
    if (stem.size() <= key.size() + 2 || !stem.starts_with(key) || stem.substr(key.size(), 2) != ".g") {
        return std::nullopt;
    }
    return parse_generation_tail(stem.substr(key.size() + 2));
}

// The project key a file of the folder belongs to, or none.
std::optional<std::string> key_of_file(std::string_view name) {
    if (name.size() <= autosave_suffix.size() || !name.ends_with(autosave_suffix)) return std::nullopt;
    const auto stem = name.substr(0, name.size() - autosave_suffix.size());
    std::string_view key = stem;
    // Searches from the end because a key may itself contain ".g": "a.g1.g5-0" belongs to "a.g1".
    // In "mix.gold" the tail "old" is no generation, so the whole stem is the key.
    if (const auto at = stem.rfind(".g"); at != std::string_view::npos && parse_generation_tail(stem.substr(at + 2))) {
        key = stem.substr(0, at);
    }
    if (!check_autosave_key(key)) return std::nullopt;
    return std::string(key);
}

// The name does not end in the autosave suffix, so a marker is never taken for an autosave when
// the folder is scanned.
std::filesystem::path marker_path(const std::filesystem::path& folder, std::string_view key) {
    std::string name(key);
    name += marker_suffix;
    return folder / name;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge number that would outrank every
// real generation.
std::uint64_t wall_clock_milliseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A temporary without a process id (written by earlier versions) counts as
// left behind once its generation is this old: no write takes that long.
constexpr std::uint64_t kUnnamedTemporaryAgeMs = 3'600'000;
constexpr std::string_view temporary_infix = ".tmp";

// Whether `name` is a generation's temporary that its writer left behind:
// "{generation}.tmp-{writer}" of a writer that has ended, or "{generation}.tmp"
// of a generation over an hour old; of the project `key`, or of any project.
bool is_left_temporary(std::string_view name, std::optional<std::string_view> key, std::uint64_t now_ms) {
    // The last occurrence separates the writer's part, so a project key that contains ".tmp"
    // itself still parses.
    const auto at = name.rfind(temporary_infix);
    if (at == std::string_view::npos) return false;
    const std::string_view generation = name.substr(0, at);
    const std::string_view tail = name.substr(at + temporary_infix.size());
    std::optional<GenerationRank> rank;
    if (key) {
        rank = rank_for_key(generation, *key);
    } else if (const auto owner = key_of_file(generation)) {
        rank = rank_for_key(generation, *owner);
    }
    // Only temporaries of numbered generations qualify; a name whose front part does not parse, or
    // is the key alone, is left untouched.
    if (!rank || rank->legacy) return false;
    if (tail.empty()) {
        std::uint64_t written_ms = 0;
        const std::string& digits = rank->milliseconds;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), written_ms);
        // Digits too large for 64 bits fail to parse and the file is kept. Testing written_ms <
        // now_ms first stops the unsigned subtraction from wrapping for a time in the future. With
        // now at 10,000,000 and written at 6,000,000 the age is 4,000,000 ms, over the limit, so
        // the file counts as left behind.
        return parsed.ec == std::errc{} && parsed.ptr == digits.data() + digits.size() && written_ms < now_ms &&
               now_ms - written_ms > kUnnamedTemporaryAgeMs;
    }
    if (!tail.starts_with('-')) return false;
    // The text after the dash is the mark that write_generation puts into the temporary's name. A
    // temporary whose writer still runs must stay, since that process is about to rename it.
    return daw::core::writer_has_ended(tail.substr(1));
}

// Of the project `key`, or of every project.
void remove_left_temporaries(const std::filesystem::path& folder, std::optional<std::string_view> key) {
    const std::uint64_t now_ms = wall_clock_milliseconds();
    daw::core::remove_files_named(folder,
                                  [&](std::string_view entry) { return is_left_temporary(entry, key, now_ms); });
}

// Strictly later: a generation with the same modification time as the marker counts as covered by
// the clean close.
bool later_than(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

// The key is spliced into file names, so a slash would lead out of the folder and a NUL would cut
// the name short. The functions here that take a key check it first, directly or through
// generation_paths.
std::expected<void, std::string> check_autosave_key(std::string_view key) {
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string_view::npos ||
        key.find('\0') != std::string_view::npos) {
        std::string text = "autosave project id `";
        text += key;
        text += "` is not a single file name";
        return std::unexpected(std::move(text));
    }
    return {};
}

// Returns the project's files newest first, the one without a generation tail last. A folder that
// cannot be opened, a missing one included, is an error here, unlike in list_autosaves.
std::expected<std::vector<std::filesystem::path>, std::string> generation_paths(const std::filesystem::path& folder,
                                                                                std::string_view project_key) {
    if (auto checked = check_autosave_key(project_key); !checked) return std::unexpected(std::move(checked.error()));
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return std::unexpected(system_error_text(error.value()));
    std::vector<std::pair<GenerationRank, std::filesystem::path>> found;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Names that are not valid UTF-8 are passed over rather than failing the whole scan.
        if (!daw::core::is_valid_utf8(name)) continue;
        if (auto rank = rank_for_key(name, project_key)) found.emplace_back(std::move(*rank), entry.path());
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first.newer_than(b.first); });
    std::vector<std::filesystem::path> paths;
    paths.reserve(found.size());
    for (auto& [rank, path] : found) paths.push_back(std::move(path));
    return paths;
}

std::expected<std::filesystem::path, std::string> FsAutosaveStore::write_generation(
    const std::filesystem::path& folder, std::string_view project_key, const project::Project& project,
    std::uint64_t retention, const recovery::AutosaveCancelFlag&) {
    if (auto checked = check_autosave_key(project_key); !checked) return std::unexpected(std::move(checked.error()));
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) return std::unexpected(system_error_text(created.value()));

    std::string name(project_key);
    name += ".g";
    name += std::to_string(wall_clock_milliseconds());
    name += '-';
    name += std::to_string(generation_counter.fetch_add(1));
    name += '.';
    name += autosave_extension;
    const std::filesystem::path path = folder / name;

    // Encoded before anything is removed or written, so a project that cannot be encoded leaves
    // the existing generations and the marker as they were.
    auto bytes = encode(project);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The retention pass below counts generations only; the temporaries that
    // killed writes left for this project go here.
    remove_left_temporaries(folder, project_key);
    // The temporary's name is the final name plus ".tmp-" and this process's mark, the form that
    // is_left_temporary recognises should the process die before the rename.
    if (auto written = atomic_file_replace(path, name + ".tmp-" + daw::core::process_writer_mark(::getpid()), *bytes); !written) {
        return std::unexpected(written.error().os_message());
    }
    // Only now: a marker removed before a failed write would make generations
    // from before the last clean close recoverable again.
    std::error_code ignored;
    std::filesystem::remove(marker_path(folder, project_key), ignored);

    auto paths = generation_paths(folder, project_key);
    if (!paths) return std::unexpected(std::move(paths.error()));
    // The new file stays even when a clock set back ranks it below older ones.
    if (const auto self = std::find(paths->begin(), paths->end(), path); self != paths->end()) {
        // Moves the new file to the front and keeps the others in order: C, B, new, A becomes new,
        // C, B, A.
        std::rotate(paths->begin(), self, self + 1);
    }
    // A retention of 0 is treated as 1, so the file just written, now at index 0, is never pruned.
    // With a retention of 3 and 5 files, indexes 3 and 4 are removed; failures are ignored and the
    // next write tries again.
    const std::size_t keep = static_cast<std::size_t>(std::max<std::uint64_t>(retention, 1));
    for (std::size_t i = keep; i < paths->size(); ++i) std::filesystem::remove((*paths)[i], ignored);
    return path;
}

void remove_left_autosave_temporaries(const std::filesystem::path& folder) { remove_left_temporaries(folder, std::nullopt); }

// Returns the newest generation that is later than the marker and also reads and decodes. A
// damaged file is logged and the next older one is tried. An empty optional means that nothing
// qualified; an error means a bad key or a folder that could not be listed.
std::expected<std::optional<RecoverableAutosave>, std::string> latest_recoverable(const std::filesystem::path& folder,
                                                                                std::string_view project_key) {
    if (auto checked = check_autosave_key(project_key); !checked) return std::unexpected(std::move(checked.error()));
    std::optional<struct timespec> cut_off;
    struct stat marker {};
    // Only the marker's modification time counts, not its content. If it cannot be examined there
    // is no cut-off and every generation is a candidate.
    if (::stat(marker_path(folder, project_key).c_str(), &marker) == 0) cut_off = marker.st_mtim;

    auto paths = generation_paths(folder, project_key);
    if (!paths) return std::unexpected(std::move(paths.error()));
    for (auto& path : *paths) {
        struct stat metadata {};
        // The file may have gone since the folder was listed, for instance pruned by another
        // write.
        if (::stat(path.c_str(), &metadata) != 0) continue;
        if (cut_off && !later_than(metadata.st_mtim, *cut_off)) continue;
        const auto bytes = read_bytes_from_path(path.string());
        if (!bytes) {
            std::fprintf(stderr, "[autosave] read failed for %s: %s\n", path.c_str(), bytes.error().c_str());
            continue;
        }
        // No device inventory is passed, as only the project is kept from this decode;
        // load_autosave decodes again with the caller's inventory.
        auto envelope = decode(*bytes, {});
        if (!envelope) {
            std::fprintf(stderr, "[autosave] decode failed for %s: %s\n", path.c_str(), envelope.error().c_str());
            continue;
        }
        return std::optional<RecoverableAutosave>(
            RecoverableAutosave{std::move(path), metadata, std::move(envelope->project)});
    }
    return std::optional<RecoverableAutosave>();
}

std::expected<project::ProjectLoadEnvelope, std::string> load_autosave(
    const std::filesystem::path& folder, std::string_view project_key,
    std::span<const project::ProjectMigrationDevice> inventory) {
    auto found = latest_recoverable(folder, project_key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
        std::string text = "autosave not found for ";
        text += project_key;
        return std::unexpected(std::move(text));
    }
    // Reads the chosen file a second time because the search result holds only the project, while
    // the caller needs the whole envelope decoded against its own devices. A file removed in
    // between is reported as a read error.
    const auto bytes = read_bytes_from_path((*found)->path.string());
    if (!bytes) return std::unexpected(bytes.error());
    return decode(*bytes, inventory);
}

std::expected<std::vector<recovery::AutosaveEntry>, std::string> list_autosaves(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A folder that cannot be opened, such as one not created yet, simply has no autosaves.
    if (error) return std::vector<recovery::AutosaveEntry>{};
    // Many generations share one key; the set reduces them to one listing entry each and puts the
    // entries in key order.
    std::set<std::string> keys;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!daw::core::is_valid_utf8(name)) continue;
        if (auto key = key_of_file(name)) keys.insert(std::move(*key));
    }
    std::vector<recovery::AutosaveEntry> listing;
    for (const auto& key : keys) {
        const auto paths = generation_paths(folder, key);
        if (!paths) return std::unexpected(paths.error());
        auto found = latest_recoverable(folder, key);
        if (!found) return std::unexpected(std::move(found.error()));
        // Leaves out a project whose generations are all covered by its clean marker or cannot be
        // decoded.
        if (!*found) continue;
        const auto& recoverable = **found;
        // Name, time and size describe the one recoverable generation, while the final count
        // covers all the project's autosave files, including those the marker rules out.
        listing.push_back({key, recoverable.project.model.name, daw::core::rfc3339_utc(recoverable.metadata.st_mtim),
                           static_cast<std::uint64_t>(recoverable.metadata.st_size),
                           recovery::project_has_plugins(recoverable.project), paths->size()});
    }
    return listing;
}

std::expected<void, std::string> discard_autosave(const std::filesystem::path& folder, std::string_view project_key) {
    const auto paths = generation_paths(folder, project_key);
    if (!paths) return std::unexpected(paths.error());
    for (const auto& path : *paths) {
        // Stops at the first failure, leaving the remaining files and the marker in place.
        if (::unlink(path.c_str()) != 0) return std::unexpected(system_error_text(errno));
    }
    std::error_code ignored;
    // Removed last: without the marker, generations from before the clean close that could not be
    // deleted would be offered for recovery again.
    std::filesystem::remove(marker_path(folder, project_key), ignored);
    return {};
}

// Deletes no autosaves; it gives the marker a fresh modification time, and latest_recoverable then
// ignores every generation that is not later. The folder must already exist, since it is not
// created here.
std::expected<void, std::string> mark_clean_shutdown(const std::filesystem::path& folder, std::string_view project_key) {
    if (auto checked = check_autosave_key(project_key); !checked) return std::unexpected(std::move(checked.error()));
    const auto path = marker_path(folder, project_key);
    // Non-blocking: a FIFO in the marker's place fails at once instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    constexpr std::string_view content = "clean";
    const ssize_t written = ::write(fd, content.data(), content.size());
    // Saved at once because close may overwrite errno before the write result is examined.
    const int write_error = errno;
    const int close_result = ::close(fd);
    if (written != static_cast<ssize_t>(content.size())) {
        // A short write sets no errno, so it is reported as a general I/O error.
        return std::unexpected(system_error_text(written < 0 ? write_error : EIO));
    }
    if (close_result != 0) return std::unexpected(system_error_text(errno));
    return {};
}

} // namespace korvanel::persistence
