/*
 * Keeps analysis results on disk as JSON entries, one for each combination of source path, size,
 * modification time, analysis kind and version. A caller takes the source's identity, turns it
 * into an entry's path, tries to read that entry and, after a miss, computes the result and writes
 * it there. A source whose size or time changes gets a new name, so a stale entry is passed over
 * rather than deleted. Reading turns a failure into a miss and writing reports one as a diagnostic
 * line, so a broken cache costs time but not the result.
 */
#include "korvanel/audio_clip/analysis_cache.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/epoch_milliseconds.hpp"
#include "daw/core/json_parse.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"
#include "korvanel/persistence/process_temporary_replace.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"
#include "korvanel/persistence/sha256_hex.hpp"

namespace korvanel::audio_clip::audio_analysis {
namespace {

// One counter for the writes of both payload types: a static inside `write_entry` would exist once
// per instantiation and repeat its numbers within the process.
std::atomic<std::uint64_t> cache_temporary_sequence{0};

std::string shown(const std::filesystem::path& path) { return daw::core::lossy_utf8(path.native()); }

// Has three outcomes: an error for a malformed record, an empty optional for a well-formed one of
// another version, and the payload. The payload is read before the versions are compared, so an
// old entry whose payload had another shape ends as an error; `read_cached_analysis` makes a miss
// of both.
template <typename Payload>
json::ReadResult<std::optional<Payload>> read_entry(const json::Value& value, std::uint32_t expected_version) {
    json::RecordReader r(value, json::ReadContext{}, "struct CachedAnalysis");
    const auto version = r.required<std::uint32_t>("analysis_version");
    auto payload = r.required<Payload>("payload");
    if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
    if (version != expected_version) return std::optional<Payload>{};
    return std::optional<Payload>(std::move(payload));
}

template <typename Payload>
void write_entry(const std::filesystem::path& cache_file, std::uint32_t version, const Payload& payload) {
    const std::filesystem::path folder = cache_file.parent_path();
    // A bare file name has no parent path; nothing is written then, and nothing is reported.
    if (folder.empty()) return;
    std::error_code created;
    // A folder that already exists leaves the error code clear, so only a real failure gives up
    // the write.
    std::filesystem::create_directories(folder, created);
    if (created) {
        daw::core::print_diagnostic("[audio-analysis] cache dir create failed: " +
                                    daw::core::system_error_text(created.value()) + "\n");
        return;
    }
    // The whole entry is built in memory first, so a failure to serialise leaves an existing cache
    // file untouched.
    std::string bytes;
    try {
        json::JsonWriter writer = json::JsonWriter::compact(bytes);
        writer.begin_object();
        writer.field("analysis_version", version);
        writer.field("payload", payload);
        writer.end_object();
        (void)writer.finish();
    } catch (const std::exception& error) {
        daw::core::print_diagnostic(std::string("[audio-analysis] cache serialize failed: ") + error.what() + "\n");
        return;
    }
    if (auto replaced = persistence::replace_through_process_temporary(cache_file, bytes, cache_temporary_sequence);
        !replaced) {
        daw::core::print_diagnostic("[audio-analysis] cache write failed (" + shown(cache_file) +
                                    "): " + replaced.error().os_message() + "\n");
    }
}

} // namespace

// The path is hashed as given, without being made absolute, so two spellings of one file have
// separate entries. `stat` follows symbolic links: a link to a regular file is accepted, with the
// size and time of its target.
std::expected<SourceIdentity, std::string> source_identity(const std::filesystem::path& path) {
    // The `struct` keyword is needed because `stat` also names the function called below.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected("stat " + shown(path) + ": " + daw::core::system_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected("not a file: " + shown(path));
    return SourceIdentity{persistence::sha256_hex(shown(path)), static_cast<std::uint64_t>(info.st_size),
                          daw::core::epoch_milliseconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
}

// Sensitivities that round to the same hundredth share an entry: 0.5 and 0.504 both give
// "transients-s50". Clamping first keeps the number within 0..100, NaN included, so the cast to
// unsigned is defined.
std::string transient_cache_kind(double sensitivity) {
    const auto hundredths = static_cast<unsigned>(std::round(100.0 * clamp_sensitivity(sensitivity)));
    return "transients-s" + std::to_string(hundredths);
}

std::optional<std::filesystem::path> analysis_cache_folder(const shell::AppFolders& folders) {
    if (!folders.cache) return std::nullopt;
    return *folders.cache / "audio-analysis";
}

// Size 1000, time 5, kind "tempo" and version 2 give the path hash followed by
// "-1000-5-tempo-v2.json". The version stands in the name as well as in the record, so entries of
// different versions lie side by side.
std::filesystem::path analysis_cache_path(const std::filesystem::path& cache_folder, const SourceIdentity& identity,
                                          std::string_view kind, std::uint32_t version) {
    std::string name = identity.path_sha256;
    name += '-';
    name += std::to_string(identity.file_len);
    name += '-';
    name += std::to_string(identity.modified_ms);
    name += '-';
    name += kind;
    name += "-v";
    name += std::to_string(version);
    name += ".json";
    return cache_folder / name;
}

template <typename Payload>
std::optional<Payload> read_cached_analysis(const std::filesystem::path& cache_file, std::uint32_t expected_version) {
    const auto text = persistence::read_bytes_with_size_cap(cache_file, kMaxCachedAnalysisBytes,
                                                            persistence::file_too_large);
    if (!text) return std::nullopt;
    // The record readers do not look for duplicate keys themselves and rely on this parse to
    // refuse them.
    const auto parsed = json::parse(*text, {.duplicate_keys = json::DuplicateKeys::refuse});
    if (!parsed) return std::nullopt;
    auto entry = read_entry<Payload>(*parsed, expected_version);
    if (!entry) return std::nullopt;
    // For an entry of another version this is the empty optional, hence a miss as well.
    return std::move(*entry);
}

// The template's body is visible only in this file, so a further payload type needs its own
// instantiation here before other files can link to it.
template std::optional<TempoAnalysis> read_cached_analysis<TempoAnalysis>(const std::filesystem::path&, std::uint32_t);
template std::optional<TransientAnalysis> read_cached_analysis<TransientAnalysis>(const std::filesystem::path&,
                                                                                  std::uint32_t);

void write_cached_analysis(const std::filesystem::path& cache_file, std::uint32_t version,
                           const TempoAnalysis& payload) {
    write_entry(cache_file, version, payload);
}

void write_cached_analysis(const std::filesystem::path& cache_file, std::uint32_t version,
                           const TransientAnalysis& payload) {
    write_entry(cache_file, version, payload);
}

} // namespace korvanel::audio_clip::audio_analysis
