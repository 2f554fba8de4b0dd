#pragma once
// The bounded sink of a project document: every byte of the project file passes
// through `BoundedProjectDocumentWriter::write`, which takes a chunk whole or
// fails with "Project document exceeds maximum of {} bytes" and takes nothing,
// so an oversized project never yields more than the maximum. One writer per
// document, used by one thread at a time.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace daw::core::json {

// An I/O failure of a document write, passed on unchanged by the JSON writer.
struct DocumentWriteError {
    std::string message;

    [[nodiscard]] const std::string& display() const noexcept { return message; }
    friend bool operator==(const DocumentWriteError&, const DocumentWriteError&) = default;

    // "Project document exceeds maximum of {max_bytes} bytes"
    [[nodiscard]] static DocumentWriteError exceeds_maximum(std::size_t max_bytes);
};

class BoundedProjectDocumentWriter {
public:
    // 128 MiB, the largest project document the system writes or reads.
    static constexpr std::size_t default_max_bytes = 134217728;

    virtual ~BoundedProjectDocumentWriter() = default;

    // Appends all of `bytes` and answers their count, or appends nothing and fails.
    virtual std::expected<std::size_t, DocumentWriteError> write(std::string_view bytes) = 0;
};

// The document in memory; a write that would take it past `max_bytes` fails
// (a write that ends exactly at the limit succeeds).
class InMemoryProjectDocumentWriter final : public BoundedProjectDocumentWriter {
public:
    explicit InMemoryProjectDocumentWriter(std::size_t max_bytes = default_max_bytes) : max_bytes_(max_bytes) {}

    std::expected<std::size_t, DocumentWriteError> write(std::string_view bytes) override;

    [[nodiscard]] std::size_t max_bytes() const noexcept { return max_bytes_; }
    [[nodiscard]] const std::string& bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::string take_bytes() noexcept { return std::move(bytes_); }

private:
    std::size_t max_bytes_;
    std::string bytes_;
};

} // namespace daw::core::json
