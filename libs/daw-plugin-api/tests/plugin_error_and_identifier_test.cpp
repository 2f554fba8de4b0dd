/*
 * Fixes the text and number of each plug-in error kind and the way a plug-in identifier is split
 * and compared. The tables pair inputs with expected results, so a changed name, enumerator order
 * or splitting rule fails on the row it touches.
 */
#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

#include <gtest/gtest.h>

namespace {

using namespace daw::plugin_api;

TEST(PluginError, DisplaysTheKindNameAColonABlankAndTheMessage) {
    const struct {
        PluginErrorKind kind;
        const char* name;
    } kinds[] = {
        {PluginErrorKind::NotFound, "NotFound"},
        {PluginErrorKind::Unsupported, "Unsupported"},
        {PluginErrorKind::InvalidIdentifier, "InvalidIdentifier"},
        {PluginErrorKind::ScanFailed, "ScanFailed"},
        {PluginErrorKind::FactoryFailed, "FactoryFailed"},
        {PluginErrorKind::ClassIdMismatch, "ClassIdMismatch"},
        {PluginErrorKind::InstantiateFailed, "InstantiateFailed"},
        {PluginErrorKind::ActivateFailed, "ActivateFailed"},
        {PluginErrorKind::DeactivateFailed, "DeactivateFailed"},
        {PluginErrorKind::StateFailed, "StateFailed"},
        {PluginErrorKind::ViewFailed, "ViewFailed"},
        {PluginErrorKind::DestroyFailed, "DestroyFailed"},
        {PluginErrorKind::Io, "Io"},
        {PluginErrorKind::Other, "Other"},
    };
    // The rows stand in enumerator order and must hold the values 0 to 13. A kind inserted in the
    // middle would shift those after it and fail here.
    std::uint8_t expected_value = 0;
    for (const auto& k : kinds) {
        EXPECT_EQ(static_cast<std::uint8_t>(k.kind), expected_value++);
        EXPECT_EQ(PluginError(k.kind, "get state: edited").display(), std::string(k.name) + ": get state: edited");
    }
    // display gives the message as it is, while debug puts it in quotes and escapes the quotes
    // inside it.
    EXPECT_EQ((PluginError{PluginErrorKind::StateFailed, "say \"hi\""}).debug(),
              "PluginError { kind: StateFailed, message: \"say \\\"hi\\\"\" }");
}

// Splitting at the last bar lets a path contain bars itself: "/p/a|b.vst3|C" gives the path
// "/p/a|b.vst3" and the class id "C". Without a bar the whole text is the path and the class id is
// empty, the same result as with a trailing bar.
TEST(PluginIdentifier, ArgumentTextSplitsAtTheLastBar) {
    const struct {
        const char* text;
        const char* path;
        const char* class_id;
    } cases[] = {
        {"/p/A.vst3|0123456789ABCDEF0123456789ABCDEF", "/p/A.vst3", "0123456789ABCDEF0123456789ABCDEF"},
        {"/p/a|b.vst3|C", "/p/a|b.vst3", "C"},
        {"/p/A.vst3|", "/p/A.vst3", ""},
        {"/p/A.vst3", "/p/A.vst3", ""},
        {"|C", "", "C"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PluginIdentifier::from_argument_text(c.text), PluginIdentifier::vst3(c.path, c.class_id)) << c.text;
    }
}

// Neither the path nor the class id is folded to one case, so "ABCDEF" and "abcdef" name different
// plug-ins.
TEST(PluginIdentifier, EqualityIsByteExact) {
    EXPECT_EQ(PluginIdentifier::vst3("/p/A.vst3", "ABCDEF"), PluginIdentifier::vst3("/p/A.vst3", "ABCDEF"));
    EXPECT_NE(PluginIdentifier::vst3("/p/A.vst3", "ABCDEF"), PluginIdentifier::vst3("/p/A.vst3", "abcdef"));
    EXPECT_NE(PluginIdentifier::vst3("/p/A.vst3", "ABCDEF"), PluginIdentifier::vst3("/p/a.vst3", "ABCDEF"));
}

} // namespace
