#include "korvanel/audio_recording/take_file_repair.hpp"

#include "korvanel/audio_recording/take_file.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/system_error_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanel::audio_recording {

namespace {

// A take's chunks before its samples fit easily; a file whose samples start
// later is no take.
constexpr std::size_t kHeaderBytes = 64 * 1024;
constexpr std::uint16_t kFloatFormatTag = 3;
constexpr std::uint64_t kLargestRiffSize = 0xFFFF'FFFFULL;
// A size a streaming writer leaves when it cannot know it.
constexpr std::uint32_t kUnknownSize = 0xFFFF'FFFFU;

class OpenFile {
public:
    explicit OpenFile(int fd) noexcept : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int fd() const noexcept { return fd_; }

private:
    int fd_;
};

std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

void write_le32(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool chunk_is(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}

// Where a take file's header keeps its sizes.
struct TakeHeader {
    std::uint32_t riff_size = 0;
    std::size_t data_size_at = 0; // offset of the data chunk's size
    std::size_t data_start = 0;
    std::uint32_t data_bytes = 0;
    std::optional<std::size_t> fact_at; // offset of the fact chunk's frame count
    std::uint32_t frame_bytes = 0;
};

// A RIFF WAVE file of 32-bit floats, as takes are written, whose chunks up to
// the samples lie in `head`; none for anything else.
std::optional<TakeHeader> take_header(std::span<const std::uint8_t> head) {
    if (head.size() < 12 || !chunk_is(head, 0, "RIFF") || !chunk_is(head, 8, "WAVE")) return std::nullopt;
    TakeHeader header;
    header.riff_size = read_le(head, 4, 4);
    bool floats = false;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const std::uint32_t size = read_le(head, at + 4, 4);
        const std::size_t body = at + 8;
        if (chunk_is(head, at, "data")) {
            if (!floats || header.frame_bytes == 0) return std::nullopt;
            header.data_size_at = at + 4;
            header.data_start = body;
            header.data_bytes = size;
            return header;
        }
        if (chunk_is(head, at, "fmt ") && size >= 16 && body + 16 <= head.size()) {
            const auto channels = read_le(head, body + 2, 2);
            floats = read_le(head, body, 2) == kFloatFormatTag && read_le(head, body + 14, 2) == 32;
            header.frame_bytes = read_le(head, body + 12, 2);
            if (header.frame_bytes != channels * 4) return std::nullopt;
        }
        if (chunk_is(head, at, "fact") && size >= 4 && body + 4 <= head.size()) header.fact_at = body;
        at = body + size + (size & 1U);
    }
    return std::nullopt;
}

std::unexpected<std::string> system_failure() { return std::unexpected(daw::core::system_error_text(errno)); }

// Whether the eight bytes at `at` open a chunk: an id of four printable ASCII
// characters and a body that fits in the file.
std::expected<bool, std::string> chunk_begins_at(int fd, std::uint64_t at, std::uint64_t file_size) {
    if (at + 8 > file_size) return false;
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t filled = 0; filled < bytes.size();) {
        const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(at + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_failure();
        if (got == 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    const bool printable_id =
        std::all_of(bytes.begin(), bytes.begin() + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
    return printable_id && at + 8 + read_le(bytes, 4, 4) <= file_size;
}

// The bytes of whole frames a take's writer appended after its header's last
// count, 0 for a file that is not such a take. An unfinished take leaves the
// data size of its last checkpoint (0 before the first, or unknown) with a
// RIFF size that claims nothing past that data, and only samples follow it. A
// finished file whose RIFF size covers more, or whose data chunk is followed
// by another chunk, keeps every byte after its data out of the samples.
std::expected<std::uint64_t, std::string> unsaved_sample_bytes(int fd, const TakeHeader& header,
                                                               std::uint64_t file_size) {
    const std::uint64_t saved = header.data_bytes == kUnknownSize ? 0 : header.data_bytes;
    const std::uint64_t saved_end = header.data_start + saved;
    if (saved_end >= file_size) return 0; // every byte counted, or more claimed than the file holds
    const std::uint32_t riff = header.riff_size;
    if (riff != 0 && riff != kUnknownSize && std::uint64_t{riff} + 8 > saved_end) return 0;
    const auto chunk_follows = chunk_begins_at(fd, saved_end + (saved & 1U), file_size);
    if (!chunk_follows) return std::unexpected(chunk_follows.error());
    if (*chunk_follows) return 0;
    const std::uint64_t room = std::min(file_size, kLargestRiffSize + 8) - header.data_start;
    const std::uint64_t whole = room / header.frame_bytes * header.frame_bytes;
    return whole > saved ? whole - saved : 0;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        at += written;
    }
    return true;
}

std::expected<std::vector<std::uint8_t>, std::string> read_head(int fd, std::size_t size) {
    std::vector<std::uint8_t> head(size);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::pread(fd, head.data() + filled, size - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_failure();
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    head.resize(filled);
    return head;
}

// Gives the header `data_bytes` of samples, made durable before the RIFF
// size so that a write cut short already reads whole, and drops what follows.
std::expected<void, std::string> write_sizes(int fd, std::vector<std::uint8_t>& head, const TakeHeader& header,
                                             std::uint64_t data_bytes, std::uint64_t file_size) {
    std::span<std::uint8_t> bytes(head);
    write_le32(bytes, header.data_size_at, data_bytes);
    if (header.fact_at) write_le32(bytes, *header.fact_at, data_bytes / header.frame_bytes);
    if (!write_all(fd, bytes.first(header.data_start), 0) || ::fdatasync(fd) != 0) return system_failure();
    write_le32(bytes, 4, header.data_start - 8 + data_bytes);
    if (!write_all(fd, bytes.subspan(4, 4), 4) || ::fdatasync(fd) != 0) return system_failure();
    if (header.data_start + data_bytes < file_size) {
        if (::ftruncate(fd, static_cast<off_t>(header.data_start + data_bytes)) != 0 || ::fsync(fd) != 0) {
            return system_failure();
        }
    }
    return {};
}

bool is_wav_name(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return extension == ".wav";
}

} // namespace

std::expected<std::optional<RepairedTake>, std::string> repair_cut_take(const std::filesystem::path& file) {
    // Not blocking on a FIFO, never following a link out of the folder.
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return std::nullopt;
        return system_failure();
    }
    const OpenFile open_file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return system_failure();
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    // A take being written holds this lock; its samples run past its header by design.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        return system_failure();
    }
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    auto head = read_head(fd, static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kHeaderBytes)));
    if (!head) return std::unexpected(head.error());
    const std::optional<TakeHeader> header = take_header(*head);
    if (!header) return std::nullopt;
    const auto unsaved = unsaved_sample_bytes(fd, *header, file_size);
    if (!unsaved) return std::unexpected(unsaved.error());
    if (*unsaved == 0) return std::nullopt;

    const std::uint64_t saved = header->data_bytes == kUnknownSize ? 0 : header->data_bytes;
    const std::uint64_t data_bytes = saved + *unsaved;
    if (auto sized = write_sizes(fd, *head, *header, data_bytes, file_size); !sized) return std::unexpected(sized.error());
    return RepairedTake{file, saved / header->frame_bytes, data_bytes / header->frame_bytes};
}

std::expected<std::uint64_t, std::string> fit_take_header(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return system_failure();
    const OpenFile open_file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return system_failure();
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    auto head = read_head(fd, static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kHeaderBytes)));
    if (!head) return std::unexpected(head.error());
    const std::optional<TakeHeader> header = take_header(*head);
    if (!header) return std::unexpected(std::string("no 32-bit float WAV header"));
    const std::uint64_t room = std::min(file_size, kLargestRiffSize + 8) - header->data_start;
    const std::uint64_t data_bytes = room / header->frame_bytes * header->frame_bytes;
    if (auto sized = write_sizes(fd, *head, *header, data_bytes, file_size); !sized) return std::unexpected(sized.error());
    return data_bytes / header->frame_bytes;
}

std::vector<RepairedTake> repair_cut_takes(const std::filesystem::path& audio_folder) {
    std::vector<RepairedTake> repaired;
    std::error_code ec;
    std::filesystem::directory_iterator entries(audio_folder / kRecordingsFolder, ec);
    if (ec) return repaired;
    for (const std::filesystem::directory_entry& entry : entries) {
        if (!is_wav_name(entry.path())) continue;
        auto done = repair_cut_take(entry.path());
        if (!done) {
            daw::core::print_diagnostic("[audio-capture] take repair failed: " + entry.path().string() + ": " +
                                        done.error() + "\n");
        } else if (*done) {
            daw::core::print_diagnostic("[audio-capture] repaired take cut by a crash: " + entry.path().string() +
                                        " frames=" + std::to_string((*done)->frames) + " (header had " +
                                        std::to_string((*done)->frames_before) + ")\n");
            repaired.push_back(std::move(**done));
        }
    }
    return repaired;
}

} // namespace korvanel::audio_recording
