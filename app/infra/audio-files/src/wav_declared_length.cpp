/*
 * Loads the head of a file into memory and walks its RIFF chunks from offset 12, remembering the
 * format found in "fmt " until "data" gives the size to divide. A "data" chunk met before a usable
 * "fmt " yields no answer.
 */
#include "wav_declared_length.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

namespace korvanel::audio_files {
namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::uint32_t kUnknownSize = 0xFFFF'FFFFU;
constexpr std::uint32_t kIntegerPcm = 1;
constexpr std::uint32_t kFloatPcm = 3;
constexpr std::uint32_t kExtensible = 0xFFFE;

struct HeadBytes {
    std::span<const std::uint8_t> bytes;
    bool big_endian = false;

    // number() does no bounds check of its own, so its callers ask has() first.
    [[nodiscard]] bool has(std::size_t at, std::size_t count) const { return at + count <= bytes.size(); }
    [[nodiscard]] bool tag_is(std::size_t at, const char (&id)[5]) const {
        return has(at, 4) && std::memcmp(bytes.data() + at, id, 4) == 0;
    }
    // Builds the value from its most significant byte down. The little-endian bytes 44 AC 00 00
    // are taken in reverse and give 0xAC44, 44100.
    [[nodiscard]] std::uint32_t number(std::size_t at, int width) const {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            const std::size_t byte = at + static_cast<std::size_t>(big_endian ? i : width - 1 - i);
            value = (value << 8) | bytes[byte];
        }
        return value;
    }
};

std::vector<std::uint8_t> read_head(const std::filesystem::path& path) {
    std::vector<std::uint8_t> head(kHeadBytes);
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, and the bytes read so far are still
        // used.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    head.resize(filled);
    return head;
}

} // namespace

std::optional<std::uint64_t> wav_declared_frames(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = read_head(path);
    HeadBytes head{bytes};
    head.big_endian = head.tag_is(0, "RIFX");
    if (!(head.tag_is(0, "RIFF") || head.big_endian) || !head.tag_is(8, "WAVE")) return std::nullopt;
    std::uint32_t block_align = 0;
    bool pcm = false;
    for (std::size_t at = 12; head.has(at, 8);) {
        const std::uint32_t size = head.number(at + 4, 4);
        const std::size_t body = at + 8;
        if (head.tag_is(at, "fmt ") && size >= 16 && head.has(body, 16)) {
            std::uint32_t tag = head.number(body, 2);
            // An extensible header names the format in the first two bytes of its sub-format.
            if (tag == kExtensible && size >= 40 && head.has(body, 26)) tag = head.number(body + 24, 2);
            pcm = tag == kIntegerPcm || tag == kFloatPcm;
            block_align = head.number(body + 12, 2);
        }
        if (head.tag_is(at, "data")) {
            if (!pcm || block_align == 0 || size == 0 || size == kUnknownSize) return std::nullopt;
            // Whole frames only: 1002 bytes at 4 per frame give 250.
            return size / block_align;
        }
        // Chunks are padded to an even length: a body at 20 with size 5 puts the next chunk at 26.
        at = body + size + (size & 1U);
    }
    return std::nullopt;
}

} // namespace korvanel::audio_files
