/*
 * Renders into a temporary file beside the target and renames it into place once complete, so the
 * target holds either the old file or the whole new one. `create` resolves the target, clears
 * leftovers and opens the temporary; `commit` finishes, renames and syncs the folder. An engaged
 * `file_` means a temporary that still has to be removed, which destruction and move assignment do
 * through `discard`.
 */
#include "korvanel/float_wav/staged_float_wav_file.hpp"

#include "daw/core/process_temporary.hpp"
#include "daw/core/replacement_target.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace korvanel::float_wav {

namespace {

// Numbers temporary names across the process, so that two renders into one
// folder never meet; a name left by another process is skipped.
std::atomic<std::uint64_t> next_staging_number{0};

constexpr int kStagingAttempts = 1000;

// A bare "mix.wav" has an empty parent, which can't be opened as a folder; "." stands for it.
std::filesystem::path folder_of(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

} // namespace

// The same folder as the target keeps the rename within one file system, where it is atomic.
std::filesystem::path staged_wav_path(const std::filesystem::path& target, std::uint64_t n) {
    return target.parent_path() / daw::core::process_temporary_name(target.filename().native(), ::getpid(), n);
}

std::expected<StagedFloatWavFile, WavFileError> StagedFloatWavFile::create(const std::filesystem::path& target,
                                                                           std::uint16_t channels,
                                                                           std::uint32_t sample_rate,
                                                                           FloatWavContainer container) {
    // The rename at the end would destroy a FIFO or a device, or refuse a
    // folder: refused before any work.
    const auto replaced = daw::core::replacement_target(target);
    if (!replaced) {
        return std::unexpected(WavFileError{replaced.error(), daw::core::replacement_refusal_text(replaced.error())});
    }
    // Works on the resolved path: for a link, temporaries lie beside the file it leads to.
    daw::core::remove_dead_process_temporaries(folder_of(*replaced), replaced->filename().native());
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        // Relaxed order is enough, since only the uniqueness of the number matters.
        const std::uint64_t n = next_staging_number.fetch_add(1, std::memory_order_relaxed);
        auto file = FloatWavFile::create_exclusive(staged_wav_path(*replaced, n), channels, sample_rate, container);
        if (file) return StagedFloatWavFile(*replaced, std::move(*file));
        // Only a taken name is worth another try; a libsndfile refusal (0) or a full disk would
        // fail the same way again.
        if (file.error().system_error != EEXIST) return std::unexpected(std::move(file.error()));
    }
    return std::unexpected(WavFileError::from_errno(EEXIST));
}

StagedFloatWavFile::StagedFloatWavFile(std::filesystem::path target, FloatWavFile file)
    : target_(std::move(target)), file_(std::move(file)) {}

// A moved-from optional stays engaged, so it is emptied explicitly; otherwise the source would
// still discard a file it gave away.
StagedFloatWavFile::StagedFloatWavFile(StagedFloatWavFile&& other) noexcept
    : target_(std::move(other.target_)), file_(std::exchange(other.file_, std::nullopt)) {}

StagedFloatWavFile& StagedFloatWavFile::operator=(StagedFloatWavFile&& other) noexcept {
    if (this != &other) {
        // Removes this object's own uncommitted temporary before taking over the other.
        discard();
        target_ = std::move(other.target_);
        file_ = std::exchange(other.file_, std::nullopt);
    }
    return *this;
}

StagedFloatWavFile::~StagedFloatWavFile() { discard(); }

void StagedFloatWavFile::discard() noexcept {
    if (!file_) return;
    file_->discard();
    file_.reset();
}

// Needs an engaged `file_`, so it can't be called again after success or failure. Errors up to the
// rename leave the target as it was and remove the temporary.
std::expected<void, WavFileError> StagedFloatWavFile::commit() {
    if (auto finished = file_->finish(); !finished) {
        discard();
        return finished;
    }
    if (std::rename(file_->path().c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(WavFileError::from_errno(error));
    }
    // The temporary name is gone after the rename, so there is nothing to discard. If the folder
    // sync then fails, the error is returned although the new file is already in place.
    file_.reset();
    return sync_folder(folder_of(target_));
}

} // namespace korvanel::float_wav
