/*
 * Checks the codec that stores an ARA archive as Base64 with a declared length and a SHA-256
 * digest. Encoding is compared with known vectors and decoded back. Decoding is then fed archives
 * with one field altered at a time, each refusal being matched by kind and exact text. The last
 * tests sit on the size limits, one unit apart.
 */
#include "korvanel/persistence/ara_archive_codec.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using Kind = AraArchiveCodecError::Kind;

// The FIPS 180-4 digest of "abc" and the RFC 4648 Base64 vectors, known
// independently of the code under test.
constexpr std::string_view abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Digest of zero bytes: an empty archive is valid and still carries a digest.
constexpr std::string_view empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Valid in every field, so a refusal in a test comes from what that test changed.
AraArchiveMetadata metadata() {
    return {.factory_id = "com.example.factory", .document_archive_id = "archive-1", .plugin_name = "Melodic",
            .manufacturer_name = "Example", .information_url = "https://example.com", .plugin_version = "1.0"};
}

// Fills the struct directly instead of encoding, so that length, digest and text can contradict
// each other.
AraDocumentArchive archive(std::uint64_t byte_length, std::string sha256, std::string base64) {
    AraArchiveMetadata m = metadata();
    return {.factory_id = m.factory_id, .document_archive_id = m.document_archive_id, .plugin_name = m.plugin_name,
            .manufacturer_name = m.manufacturer_name, .information_url = m.information_url,
            .plugin_version = m.plugin_version, .byte_length = byte_length, .sha256 = std::move(sha256),
            .data_base64 = std::move(base64)};
}

TEST(AraArchiveCodec, EncodesAndDecodesBackByteForByte) {
    // Lengths 0 to 6 cover all three endings of Base64: no padding, one '=' and two.
    const struct {
        std::string_view bytes;
        std::string_view base64;
    } vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.bytes);
        auto encoded = encode_archive(metadata(), v.bytes);
        // Stops here on failure, because the lines below dereference the result.
        ASSERT_TRUE(encoded) << encoded.error().display();
        EXPECT_EQ(encoded->data_base64, v.base64);
        EXPECT_EQ(encoded->byte_length, v.bytes.size());
        EXPECT_EQ(encoded->plugin_name, "Melodic");
        EXPECT_EQ(decode_archive(*encoded).value(), v.bytes);
    }
    EXPECT_EQ(encode_archive(metadata(), "abc")->sha256, abc_sha256);
    EXPECT_EQ(encode_archive(metadata(), "")->sha256, empty_sha256);

    std::string binary;
    // 37 is odd, so the first 256 steps reach every byte value once, NUL included. 1000 bytes are
    // 333 groups of three and one byte over, so the padded ending is covered too.
    for (int i = 0; i < 1000; ++i) binary += static_cast<char>((i * 37) & 0xFF);
    EXPECT_EQ(decode_archive(encode_archive(metadata(), binary).value()).value(), binary);
}

TEST(AraArchiveCodec, DigestIsComparedIgnoringLetterCaseOnly) {
    std::string upper(abc_sha256);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decode_archive(archive(3, upper, "YWJj")).value(), "abc");
    // The digest is right but for a trailing space, which must not be trimmed away.
    const auto spaced = decode_archive(archive(3, std::string(abc_sha256) + " ", "YWJj"));
    ASSERT_FALSE(spaced);
    EXPECT_EQ(spaced.error().kind, Kind::Sha256Mismatch);
}

TEST(AraArchiveCodec, EveryRefusalHasItsText) {
    const std::string sha(abc_sha256);
    // Starts from a valid archive of "abc" and applies one change, so the other fields still pass
    // their checks.
    const auto with = [](auto change) {
        AraDocumentArchive a = archive(3, std::string(abc_sha256), "YWJj");
        change(a);
        return a;
    };
    // The cases also pin the order of checks. The overlong text declares only 3 bytes, yet is
    // refused for its size, not for a mismatch. Expected text length is four characters per
    // started group of three bytes: 1 byte needs 4, and 4 bytes need 8. Lengths 1, 2 and 3 all
    // need 4, so a wrong length within a group shows only after decoding, and a changed character
    // of equal length only in the digest.
    const struct {
        const char* name;
        AraDocumentArchive archive;
        Kind kind;
        std::string text;
    } cases[] = {
        {"empty factory id", with([](auto& a) { a.factory_id.clear(); }), Kind::InvalidField,
         "ARA archive factoryId must not be empty"},
        {"empty archive id", with([](auto& a) { a.document_archive_id.clear(); }), Kind::InvalidField,
         "ARA archive documentArchiveId must not be empty"},
        {"NUL in a text", with([](auto& a) { a.manufacturer_name = std::string("a\0b", 3); }), Kind::InvalidField,
         "ARA archive manufacturerName must not contain NUL"},
        {"long text", with([](auto& a) { a.plugin_name.assign(65536, 'p'); }), Kind::FieldTooLong,
         "ARA archive pluginName is 65536 bytes; maximum is 65535 bytes"},
        {"declared too large", with([](auto& a) { a.byte_length = 67108865; }), Kind::ArchiveTooLarge,
         "ARA archive is 67108865 bytes; maximum is 67108864 bytes"},
        {"base64 too long", with([](auto& a) { a.data_base64.assign(89478489, 'A'); }), Kind::Base64TooLong,
         "ARA archive base64 is 89478489 bytes; maximum encoded length is 89478488"},
        {"base64 length", with([](auto& a) { a.byte_length = 1; a.data_base64 = "YWJjYWJj"; }),
         Kind::Base64LengthMismatch, "ARA archive base64 length is 8; expected 4"},
        {"base64 length for 4 bytes", with([](auto& a) { a.byte_length = 4; }), Kind::Base64LengthMismatch,
         "ARA archive base64 length is 4; expected 8"},
        {"invalid character", with([](auto& a) { a.data_base64 = "YW*j"; }), Kind::InvalidBase64,
         "ARA archive contains invalid base64"},
        {"stray bits", with([](auto& a) { a.byte_length = 1; a.data_base64 = "QR=="; }), Kind::InvalidBase64,
         "ARA archive contains invalid base64"},
        {"padding inside", with([](auto& a) { a.byte_length = 4; a.data_base64 = "QQ==QQ=="; }), Kind::InvalidBase64,
         "ARA archive contains invalid base64"},
        {"decoded length", with([](auto& a) { a.byte_length = 2; a.data_base64 = "QQ=="; }),
         Kind::DecodedLengthMismatch, "ARA archive decoded length is 1; declared length is 2"},
        {"digest", with([](auto& a) { a.data_base64 = "YWJk"; }), Kind::Sha256Mismatch,
         "ARA archive SHA-256 mismatch (declared " + sha +
             ", actual a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9)"},
    };
    // In the stray-bits case the length is set to 1 so that the length check passes; 'R' then
    // leaves nonzero bits that the single byte does not use. The inner-padding case likewise
    // declares 4 bytes to match its 8 characters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_archive(c.archive);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_EQ(decoded.error().display(), c.text);
    }
}

TEST(AraArchiveCodec, MetadataLimitsAndEmptyDescriptiveTexts) {
    // 65535 bytes is the last length accepted, and the descriptive texts may be empty, unlike the
    // two ids.
    EXPECT_TRUE(validate_metadata("f", "d", std::string(65535, 'p'), "", "", ""));
    // Both ids are wrong here; the factory id is reported, so it is checked first.
    EXPECT_EQ(validate_metadata("", std::string(65536, 'd'), "", "", "", "").error().display(),
              "ARA archive factoryId must not be empty");
    EXPECT_EQ(validate_metadata("f", std::string(65536, 'd'), "", "", "", "").error().display(),
              "ARA archive documentArchiveId is 65536 bytes; maximum is 65535 bytes");
    // The explicit length keeps the NUL; built from the literal alone, the string would be empty
    // and valid.
    EXPECT_EQ(validate_metadata("f", "d", "", "", "", std::string("\0", 1)).error().display(),
              "ARA archive pluginVersion must not contain NUL");
}

TEST(AraArchiveCodec, LargestArchiveEncodesAndOneByteMoreIsRefused) {
    const std::string largest(max_ara_archive_bytes, '\x5a');
    const auto encoded = encode_archive(metadata(), largest);
    ASSERT_TRUE(encoded);
    // 67108864 bytes are 22369621 full groups and one byte over, so 22369622 groups of four
    // characters.
    EXPECT_EQ(encoded->data_base64.size(), 89478488u);
    EXPECT_TRUE(decode_archive(*encoded));

    // One byte above the limit is refused with the actual size in the text, not shortened to fit.
    const auto refused = encode_archive(metadata(), std::string(max_ara_archive_bytes + 1, '\0'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "ARA archive is 67108865 bytes; maximum is 67108864 bytes");
}

} // namespace
} // namespace korvanel::persistence
