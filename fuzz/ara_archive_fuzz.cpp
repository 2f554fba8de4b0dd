// The ARA archive codec on any record: the input's lines are, in order, the
// six metadata texts, the declared length, the digest and the Base64 text
// (missing lines are empty). A record it accepts holds the archive it decodes
// to: encoding those bytes with the same metadata gives the record back, up to
// the digest's letter case.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "korvanel/persistence/ara_archive_codec.hpp"

namespace {

std::string_view next_line(std::string_view& rest) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace persistence = korvanel::persistence;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    korvanel::project::AraDocumentArchive archive;
    for (std::string* field : {&archive.factory_id, &archive.document_archive_id, &archive.plugin_name,
                               &archive.manufacturer_name, &archive.information_url, &archive.plugin_version}) {
        *field = next_line(rest);
    }
    const std::string_view length = next_line(rest);
    std::from_chars(length.data(), length.data() + length.size(), archive.byte_length);
    archive.sha256 = next_line(rest);
    archive.data_base64 = rest;

    const auto bytes = persistence::decode_archive(archive);
    if (!bytes) return 0;
    FUZZ_CHECK(bytes->size() == archive.byte_length);
    auto again = persistence::encode_archive({archive.factory_id, archive.document_archive_id, archive.plugin_name,
                                              archive.manufacturer_name, archive.information_url,
                                              archive.plugin_version},
                                             *bytes);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->sha256 == lower(archive.sha256));
    again->sha256 = archive.sha256;
    FUZZ_CHECK(*again == archive);
    return 0;
}
