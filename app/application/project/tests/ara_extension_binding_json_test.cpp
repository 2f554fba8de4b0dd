// ARA bindings: defaults, modes kept verbatim, version-1 archives told apart
// from archives kept as they are, and unknown members written back in order.

#include "korvanel/project/ara_extension_binding.hpp"

#include "record_json.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// The members every binding row starts with, up to but not including the mode. It has neither
// braces nor a trailing comma, so a row puts "{" in front and begins what follows with a comma, or
// closes at once with "}" as the missing-mode row does. The same text stands in the input and in
// the expected output, so its members must stay in the order the writer emits them, or the round
// trips built on it fail.
#define BINDING_HEAD                                                                                         \
    R"("id":"b","pluginIdentifier":{"format":"vst3","path":"/p.vst3","classId":"C"},"instrumentTrackId":"i",)" \
    R"("bridgeAudioTrackId":"a","audioClipId":"c")"
// Unlike BINDING_HEAD this is a complete object with its own braces, so it can follow a key here
// and stand alone as a document in the shape test. The four Base64 characters "AAAA" decode to 3
// bytes, in step with byteLength.
#define ARCHIVE_V1                                                                                           \
    R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"","informationUrl":"",)" \
    R"("pluginVersion":"1","byteLength":3,"sha256":"AB","dataBase64":"AAAA"})"

// The second string of a row is either the text expected back or the error text. The first row
// shows the defaults: enabled comes back as true and schemaVersion as 1, while a null
// documentArchive in the second is left out. Unknown members follow the known ones sorted by name,
// also inside nested objects: zeta, alpha{b,a} is written as alpha{a,b}, zeta. Rows with a
// negative length or no digest list the archive's members alphabetically; a version-1 archive is
// written with factoryId first, so the unchanged order shows that it was not turned into a record.
TEST(AraExtensionBindingJson, ReadAndWrittenBack) {
    const Case cases[] = {
        {"{" BINDING_HEAD R"(,"mode":"bridge"})", "{" BINDING_HEAD R"(,"mode":"bridge","enabled":true,"schemaVersion":1})"},
        {"{" BINDING_HEAD R"(,"mode":"Bridge","enabled":false,"schemaVersion":7,"documentArchive":null})",
         "{" BINDING_HEAD R"(,"mode":"Bridge","enabled":false,"schemaVersion":7})"},
        {"{" BINDING_HEAD R"(,"mode":"full","zeta":[1],"alpha":{"b":2,"a":null}})",
         "{" BINDING_HEAD R"(,"mode":"full","enabled":true,"schemaVersion":1,"alpha":{"a":null,"b":2},"zeta":[1]})"},
        // A version-1 archive, with its own unknown members after the known ones.
        {"{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":)" ARCHIVE_V1 "}",
         "{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":)" ARCHIVE_V1 R"(,"enabled":true,"schemaVersion":1})"},
        {"{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"z":true,"factoryId":"f","documentArchiveId":"d",)"
         R"("pluginName":"p","manufacturerName":"m","informationUrl":"u","pluginVersion":"1","byteLength":0,)"
         R"("sha256":"","dataBase64":""}})",
         "{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"factoryId":"f","documentArchiveId":"d",)"
         R"("pluginName":"p","manufacturerName":"m","informationUrl":"u","pluginVersion":"1","byteLength":0,)"
         R"("sha256":"","dataBase64":"","z":true},"enabled":true,"schemaVersion":1})"},
        // Archives of another shape are kept as they are.
        {"{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"byteLength":1.5,"x":"y"}})",
         "{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"byteLength":1.5,"x":"y"},"enabled":true,"schemaVersion":1})"},
        // A negative length, or no digest, and the archive is kept exactly as read.
        {"{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"byteLength":-1,"dataBase64":"AAAA",)"
         R"("documentArchiveId":"d","factoryId":"f","informationUrl":"","manufacturerName":"","pluginName":"",)"
         R"("pluginVersion":"1","sha256":""},"enabled":true,"schemaVersion":1})",
         "{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"byteLength":-1,"dataBase64":"AAAA",)"
         R"("documentArchiveId":"d","factoryId":"f","informationUrl":"","manufacturerName":"","pluginName":"",)"
         R"("pluginVersion":"1","sha256":""},"enabled":true,"schemaVersion":1})"},
        {"{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"byteLength":3,"dataBase64":"AAAA",)"
         R"("documentArchiveId":"d","factoryId":"f","informationUrl":"","manufacturerName":"","pluginName":"",)"
         R"("pluginVersion":"1"},"enabled":true,"schemaVersion":1})",
         "{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":{"byteLength":3,"dataBase64":"AAAA",)"
         R"("documentArchiveId":"d","factoryId":"f","informationUrl":"","manufacturerName":"","pluginName":"",)"
         R"("pluginVersion":"1"},"enabled":true,"schemaVersion":1})"},
        {"{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":[1,"two"]})",
         "{" BINDING_HEAD R"(,"mode":"bridge","documentArchive":[1,"two"],"enabled":true,"schemaVersion":1})"},
        {"{" BINDING_HEAD R"(,"mode":1})", "invalid type: integer `1`, expected a string"},
        {"{" BINDING_HEAD "}", "missing field `mode`"},
        {R"({"id":"b","mode":"bridge"})", "missing field `pluginIdentifier`"},
        {"{" BINDING_HEAD R"(,"mode":"bridge","schemaVersion":-1})", "invalid value: integer `-1`, expected u32"},
    };
    // Where several members are missing, the error names the first in written order: the row with
    // just id and mode lacks four more members, and pluginIdentifier is the one reported.
    check_cases<AraExtensionBinding>(cases);
}

// The shape depends on which members are present and on their types, not on whether the contents
// agree. Empty strings pass, and so does a byteLength of 18446744073709551615 beside empty data. A
// length of 3.0 fails because it is not written as an integer, and one past the largest unsigned
// 64-bit value fails too.
TEST(AraExtensionBindingJson, VersionOneShapeTest) {
    const struct {
        const char* archive;
        bool v1;
    } cases[] = {
        {ARCHIVE_V1, true},
        {R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"","informationUrl":"",)"
         R"("pluginVersion":"1","byteLength":3,"dataBase64":"AAAA"})", false},
        {R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"","informationUrl":"",)"
         R"("pluginVersion":"1","byteLength":-1,"sha256":"","dataBase64":"AAAA"})", false},
        {R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"","informationUrl":"",)"
         R"("pluginVersion":"1","byteLength":3.0,"sha256":"","dataBase64":"AAAA"})", false},
        {R"({"factoryId":1,"documentArchiveId":"d","pluginName":"","manufacturerName":"","informationUrl":"",)"
         R"("pluginVersion":"1","byteLength":3,"sha256":"","dataBase64":"AAAA"})", false},
        {R"({"factoryId":"","documentArchiveId":"","pluginName":"","manufacturerName":"","informationUrl":"",)"
         R"("pluginVersion":"","byteLength":0,"sha256":"","dataBase64":""})", true},
        {R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"","informationUrl":"",)"
         R"("pluginVersion":"1","byteLength":18446744073709551615,"sha256":"","dataBase64":""})", true},
        {R"({"factoryId":"f","documentArchiveId":"d","pluginName":"","manufacturerName":"","informationUrl":"",)"
         R"("pluginVersion":"1","byteLength":18446744073709551616,"sha256":"","dataBase64":""})", false},
        {R"("text")", false},
    };
    for (const auto& c : cases) {
        // Puts the archive text into any failure message, since the rows have no names of their
        // own.
        SCOPED_TRACE(c.archive);
        auto value = json::parse(c.archive);
        // Even the rows expected to be false must be valid JSON, including the integer that is too
        // large for 64 bits. The check has to come before the dereference below, and a failure
        // ends the whole test, not just this row.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(is_v1_archive_wire_shape(*value), c.v1);
    }
}

} // namespace
} // namespace korvanel::project
