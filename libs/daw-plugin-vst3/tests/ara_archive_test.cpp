// ARA archive values: which metadata reaches the shim, in which order its
// fields are judged, and that an archive shares the bytes it was made from.

#include "daw/plugin_vst3/ara/archive.hpp"

#include "expect_error_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

namespace {

using daw::plugin_vst3::AraArchive;
using daw::plugin_vst3::AraArchiveBytes;
using daw::plugin_vst3::AraArchiveMetadata;
using daw::plugin_vst3::AraArchiveRestoreOutcome;
using daw::plugin_vst3::AraArchiveStoreOutcome;
using daw::plugin_vst3::AraFactoryArchiveCompatibility;
namespace ara_restore = daw::plugin_vst3::ara_restore;
namespace ara_store = daw::plugin_vst3::ara_store;
using namespace std::string_literals;

// The smallest valid record: the two required IDs are set and the four optional texts are empty.
// Each test starts from a fresh copy and spoils only the fields it is about.
AraArchiveMetadata archive_metadata() {
    return {"com.example.factory", "com.example.archive.v2", "", "", "", ""};
}

// One row of the table below: a label for the failure trace, an edit applied to the valid record,
// and the expected error text.
struct MetadataCase {
    const char* what;
    std::function<void(AraArchiveMetadata&)> change;
    const char* error; // nullptr: valid
};

// The rows with two bad fields fix the order of the checks, because only the earlier field's error
// may be reported. The s suffix on the literals matters: "a\0b"s keeps all three characters, while
// a plain literal would end at the NUL and pass as "a". A single blank counts as a non-empty ID,
// so the validation does not trim.
TEST(AraArchiveMetadata, JudgesTheFieldsInOrderAndStopsAtTheFirstFailure) {
    const MetadataCase cases[] = {
        {"empty optional texts", [](AraArchiveMetadata&) {}, nullptr},
        {"a factory ID of one blank", [](AraArchiveMetadata& m) { m.factory_id = " "; }, nullptr},
        {"every optional text filled",
         [](AraArchiveMetadata& m) {
             m.plug_in_name = "Pitch";
             m.manufacturer_name = "Example";
             m.information_url = "https://example.invalid";
             m.plug_in_version = "2.1";
         },
         nullptr},
        {"an empty factory ID before an empty archive ID",
         [](AraArchiveMetadata& m) {
             m.factory_id.clear();
             m.document_archive_id.clear();
         },
         "ARA factory ID must not be empty"},
        {"a NUL in the factory ID", [](AraArchiveMetadata& m) { m.factory_id = "a\0b"s; },
         "ARA factory ID must not contain NUL"},
        {"an empty archive ID", [](AraArchiveMetadata& m) { m.document_archive_id.clear(); },
         "ARA document archive ID must not be empty"},
        {"a NUL in the archive ID", [](AraArchiveMetadata& m) { m.document_archive_id = "v2\0"s; },
         "ARA document archive ID must not contain NUL"},
        {"a NUL in the plug-in name before one in the version",
         [](AraArchiveMetadata& m) {
             m.plug_in_name = "\0"s;
             m.plug_in_version = "\0"s;
         },
         "ARA plug-in name must not contain NUL"},
        {"a NUL in the manufacturer name", [](AraArchiveMetadata& m) { m.manufacturer_name = "x\0"s; },
         "ARA manufacturer name must not contain NUL"},
        {"a NUL in the information URL", [](AraArchiveMetadata& m) { m.information_url = "\0x"s; },
         "ARA information URL must not contain NUL"},
        {"a NUL in the version", [](AraArchiveMetadata& m) { m.plug_in_version = "1\0"s; },
         "ARA plug-in version must not contain NUL"},
    };
    for (const MetadataCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for every row, so one row's edit cannot leak into the next.
        AraArchiveMetadata metadata = archive_metadata();
        c.change(metadata);
        expect_value_or_error_text(metadata.validate(), c.error);
    }
}

TEST(AraFactoryArchiveCompatibility, ChecksTheMetadataThenEveryCompatibleIdInListOrder) {
    AraFactoryArchiveCompatibility record{archive_metadata(), {}};
    EXPECT_TRUE(record.validate().has_value()) << "no compatible IDs is valid";

    // The empty ID at index 1 comes before the one with a NUL at index 2, so the empty one is
    // reported.
    record.compatible_document_archive_ids = {"com.example.archive.v1", "", "v0\0"s};
    EXPECT_EQ(record.validate().error(), "ARA compatible document archive ID must not be empty");
    // The blank at index 0 passes, which lets the check go on to the NUL at index 1.
    record.compatible_document_archive_ids = {" ", "v0\0"s};
    EXPECT_EQ(record.validate().error(), "ARA compatible document archive ID must not contain NUL");

    // The list still holds the bad ID from the previous step, so getting the metadata error proves
    // that the metadata is judged first.
    record.metadata.document_archive_id.clear();
    EXPECT_EQ(record.validate().error(), "ARA document archive ID must not be empty");
}

TEST(AraArchive, SharesTheBufferItWasMadeFromWithoutCopying) {
    // A decoded archive moves into the buffer: the bytes stay where they were.
    std::string decoded(4096, 'a');
    // Taken before the move so the address can be compared afterwards. The 4096 characters are too
    // many for a string's inline storage, so the move hands over the heap block; a short string
    // could change address even without a copy of the archive being made.
    const char* const decoded_data = decoded.data();
    AraArchiveBytes bytes = std::make_shared<const std::string>(std::move(decoded));

    auto archive = AraArchive::create(archive_metadata(), bytes);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    EXPECT_EQ(archive->bytes().data(), decoded_data);
    // Comparing shared pointers compares addresses, not contents, so an equal copy of the bytes
    // would fail here.
    EXPECT_EQ(archive->shared_bytes(), bytes);
    EXPECT_EQ(archive->metadata(), archive_metadata());

    const AraArchive copy = *archive;
    EXPECT_EQ(copy.shared_bytes(), bytes) << "a copy of the archive shares the same bytes";

    // A null buffer is accepted and becomes an empty one. Callers may therefore dereference
    // shared_bytes() of a created archive even when no bytes were given.
    auto empty = AraArchive::create(archive_metadata(), nullptr);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes().empty());
    ASSERT_NE(empty->shared_bytes(), nullptr);
}

TEST(AraArchive, RefusedMetadataKeepsNeitherMetadataNorBytes) {
    auto bytes = std::make_shared<const std::string>("archive");
    // A weak pointer observes the buffer without keeping it alive, so it can tell when the last
    // owner is gone.
    const std::weak_ptr<const std::string> watch = bytes;
    AraArchiveMetadata metadata = archive_metadata();
    metadata.factory_id.clear();

    // Both arguments are moved in, which leaves the test with no strong reference of its own. The
    // result is still in scope when the watch is checked, so an expired watch means that the error
    // result does not hold the bytes either.
    const auto archive = AraArchive::create(std::move(metadata), std::move(bytes));
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(archive.error(), "ARA factory ID must not be empty");
    EXPECT_TRUE(watch.expired()) << "the refused bytes were dropped";
}

// Later layers map the outcomes by their position, so the order is part of the interface.
static_assert(std::is_same_v<std::variant_alternative_t<0, AraArchiveStoreOutcome>, ara_store::Stored>);
// The store and restore lists do not share positions: Unsupported is 1 here but 3 for a restore,
// and TooLarge is 2 here but 6 there. An index is only meaningful together with its own variant
// type.
static_assert(std::is_same_v<std::variant_alternative_t<1, AraArchiveStoreOutcome>, ara_store::Unsupported>);
static_assert(std::is_same_v<std::variant_alternative_t<2, AraArchiveStoreOutcome>, ara_store::TooLarge>);
static_assert(std::is_same_v<std::variant_alternative_t<3, AraArchiveStoreOutcome>, ara_store::Failed>);
// The checks by position would still hold if an alternative were appended, so the size is pinned
// too. A fifth outcome then stops the build until the code that maps positions has been looked at.
static_assert(std::variant_size_v<AraArchiveStoreOutcome> == 4);
static_assert(std::is_same_v<std::variant_alternative_t<0, AraArchiveRestoreOutcome>, ara_restore::Restored>);
static_assert(std::is_same_v<std::variant_alternative_t<1, AraArchiveRestoreOutcome>, ara_restore::NoArchive>);
static_assert(std::is_same_v<std::variant_alternative_t<2, AraArchiveRestoreOutcome>, ara_restore::NotRestored>);
static_assert(std::is_same_v<std::variant_alternative_t<3, AraArchiveRestoreOutcome>, ara_restore::Unsupported>);
static_assert(std::is_same_v<std::variant_alternative_t<4, AraArchiveRestoreOutcome>, ara_restore::FactoryMismatch>);
static_assert(
    std::is_same_v<std::variant_alternative_t<5, AraArchiveRestoreOutcome>, ara_restore::ArchiveIdIncompatible>);
static_assert(std::is_same_v<std::variant_alternative_t<6, AraArchiveRestoreOutcome>, ara_restore::TooLarge>);
static_assert(std::is_same_v<std::variant_alternative_t<7, AraArchiveRestoreOutcome>, ara_restore::Failed>);
// Eight alternatives cover indices 0 to 7, so Failed is the last one. Inserting an outcome before
// it would shift the later positions and break the checks above.
static_assert(std::variant_size_v<AraArchiveRestoreOutcome> == 8);

} // namespace
