#pragma once
// The bytes of an audio file as the readers that bypass FFmpeg take them: read
// at any offset, from an open file (positioned reads, so the file's own offset
// is left alone) or from memory. A read is short only at the end; a failed one
// answers the system's error number. Worker threads; one reader at a time.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

namespace daw::audio_graph {

class RandomAccessBytes {
public:
    virtual ~RandomAccessBytes() = default;
    [[nodiscard]] virtual std::uint64_t size() const noexcept = 0;
    // Fills `out` from `offset` on; the count read, less than asked only at the end.
    [[nodiscard]] virtual std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class FileBytes final : public RandomAccessBytes {
public:
    FileBytes(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
    [[nodiscard]] std::uint64_t size() const noexcept override { return size_; }
    [[nodiscard]] std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (got > 0) {
                done += static_cast<std::size_t>(got);
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                return std::unexpected(errno);
            }
        }
        return done;
    }

private:
    int fd_;
    std::uint64_t size_;
};

class MemoryBytes final : public RandomAccessBytes {
public:
    explicit MemoryBytes(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    [[nodiscard]] std::uint64_t size() const noexcept override { return bytes_.size(); }
    [[nodiscard]] std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= bytes_.size()) return std::size_t{0};
        const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
        std::memmove(out.data(), bytes_.data() + offset, count);
        return count;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace daw::audio_graph
