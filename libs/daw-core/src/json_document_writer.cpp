/*
 * Collects document bytes in memory up to a fixed maximum.
 */
#include "daw/core/json_document_writer.hpp"

namespace daw::core::json {

DocumentWriteError DocumentWriteError::exceeds_maximum(std::size_t max_bytes) {
    return DocumentWriteError{"Project document exceeds maximum of " + std::to_string(max_bytes) + " bytes"};
}

std::expected<std::size_t, DocumentWriteError> InMemoryProjectDocumentWriter::write(std::string_view bytes) {
    // Comparing with the remaining room avoids overflowing a sum of sizes. A refused write appends
    // nothing.
    if (bytes.size() > max_bytes_ - bytes_.size()) return std::unexpected(DocumentWriteError::exceeds_maximum(max_bytes_));
    bytes_.append(bytes);
    return bytes.size();
}

} // namespace daw::core::json
