/*
 * Feeds invented child output to parse_probe_output and checks what it makes of it, without
 * starting a process. A helper wraps an outcome in an envelope, and another turns the parsed
 * result, success or failure, into one string, so that a single table covers both. The cases
 * settle two things: which line of the output is taken for the envelope, and how strictly its JSON
 * is read. Unknown keys and a different key order pass, while repeated or missing keys are
 * malformed.
 */
#include "korvanel/plugin_catalog/probe_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvanel::plugin_catalog {
namespace {

using namespace std::string_literals;

// Has no capabilities key, so the success cases also show that a plug-in record is accepted
// without one.
const std::string kInfo =
    R"({"identifier":{"format":"vst3","path":"/p/A.vst3","classId":"0123"},"name":"A","vendor":"V",)"
    R"("version":"1.0","category":"Fx","isInstrument":false})";
const std::string kSuccess = R"({"status":"success","plugins":[)" + kInfo + "]}";

// Only the marker gets quotes. The outcome and the version go in as raw JSON, which lets a case
// pass an array as the outcome or a number too large for the field. No line break is added; each
// case places its own.
std::string envelope(const std::string& outcome, const std::string& marker = "korvanel-plugin-scan-probe",
                     const std::string& version = "1") {
    return R"({"marker":")" + marker + R"(","protocolVersion":)" + version + R"(,"outcome":)" + outcome + "}";
}

// "plugins A, B" for a success, else the failure's display text.
std::string outcome_of(std::string_view output) {
    const auto parsed = parse_probe_output(output);
    if (!parsed) return parsed.error().display();
    // Names follow after single spaces: two records called A give "plugins A A", and an empty list
    // gives just "plugins".
    std::string shown = "plugins";
    for (const auto& info : *parsed) shown += " " + info.name;
    return shown;
}

TEST(ParseProbeOutput, FindsAndReadsTheEnvelope) {
    const std::string ok = envelope(kSuccess);
    struct Case {
        const char* what;
        std::string output;
        std::string expected;
    };
    // The last line that contains the marker text is the one parsed, even if it is only a log
    // line, and there is no falling back to an earlier one. The text may sit anywhere in the line:
    // a marker ending in -v2 still contains it, so that line is found and then refused for its
    // marker, not reported as missing. Version 2 fits the field and fails as a version, whereas
    // 4294967296 is one above the largest 32-bit value and already fails as malformed.
    const Case cases[] = {
        {"as the child writes it", "\n" + ok + "\n", "plugins A"},
        {"lines ending in CRLF", "noise\r\n" + ok + "\r\n", "plugins A"},
        {"unfinished text of the plug-in before it", "loading..." + ("\n" + ok + "\n"), "plugins A"},
        {"lines without the marker after it", "\n" + ok + "\nbye\n\nstill here", "plugins A"},
        {"white space around it and no final line break", "\n \t" + ok + "  ", "plugins A"},
        {"invalid bytes elsewhere", "\xFF\xFE\n" + ok + "\n\x80", "plugins A"},
        {"an earlier marker line is never tried", "korvanel-plugin-scan-probe ready\n" + ok + "\n", "plugins A"},
        {"a later line naming the marker is the one read", "\n" + ok + "\nlog: korvanel-plugin-scan-probe done\n",
         "[plugin-scan-probe:protocol-malformed] "},
        {"no marker anywhere", "just text\n{\"marker\":\"other\"}\n", "[plugin-scan-probe:protocol-missing] envelope not found"},
        {"nothing at all", "", "[plugin-scan-probe:protocol-missing] envelope not found"},
        {"the marker key holds another value",
         envelope(R"({"status":"error","message":"korvanel-plugin-scan-probe"})", "korvanel-plugin-scan-probe-v2"),
         "[plugin-scan-probe:protocol-marker] expected korvanel-plugin-scan-probe, got korvanel-plugin-scan-probe-v2"},
        {"a later protocol version", envelope(kSuccess, "korvanel-plugin-scan-probe", "2"),
         "[plugin-scan-probe:protocol-version] expected 1, got 2"},
        {"a version beyond 32 bits", envelope(kSuccess, "korvanel-plugin-scan-probe", "4294967296"),
         "[plugin-scan-probe:protocol-malformed] invalid value: integer `4294967296`, expected u32"},
        {"a missing key", R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1})",
         "[plugin-scan-probe:protocol-malformed] missing field `outcome`"},
        {"a repeated key", R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"protocolVersion":1,"outcome":)" +
                               kSuccess + "}",
         "[plugin-scan-probe:protocol-malformed] duplicate field `protocolVersion`"},
        {"a repeated key inside a plug-in record",
         envelope(R"({"status":"success","plugins":[{"name":"A","name":"B"}]})"),
         "[plugin-scan-probe:protocol-malformed] duplicate field `name`"},
        {"the array form", R"(["korvanel-plugin-scan-probe",1,)" + kSuccess + "]", "plugins A"},
        {"the array form of the outcome", envelope(R"(["error","no factory"])"),
         "[plugin-scan-probe:scan-error] no factory"},
        {"unknown keys and the status last",
         R"({"extra":[1,2],"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"plugins":[)" + kInfo +
             R"(,)" + kInfo + R"(],"more":null,"status":"success"}})",
         "plugins A A"},
        {"an empty plug-in list", envelope(R"({"status":"success","plugins":[]})"), "plugins"},
        {"an error outcome keeps its message", envelope(R"({"message":" bundle \"X\" failed ","status":"error"})"),
         "[plugin-scan-probe:scan-error]  bundle \"X\" failed "},
        {"an unknown status", envelope(R"({"status":"done"})"),
         "[plugin-scan-probe:protocol-malformed] unknown variant `done`, expected `success` or `error`"},
        {"a status without its key", envelope(R"({"status":"error"})"),
         "[plugin-scan-probe:protocol-malformed] missing field `message`"},
        {"no status", envelope(R"({"plugins":[]})"), "[plugin-scan-probe:protocol-malformed] missing field `status`"},
    };
    for (const Case& c : cases) {
        const std::string shown = outcome_of(c.output);
        // An expected text that ends right after the bracketed kind is compared as a prefix only,
        // because the JSON reader's own wording would follow. A case that means an exact match
        // must therefore not end in "] ".
        if (c.expected.ends_with("] ")) {
            EXPECT_TRUE(shown.starts_with(c.expected)) << c.what << ": " << shown;
        } else {
            EXPECT_EQ(shown, c.expected) << c.what;
        }
    }
}

TEST(ParseProbeOutput, AnEnvelopeThatLostItsBeginningIsNotRead) {
    // What remains of a line longer than the kept tail of standard output.
    const std::string cut = envelope(kSuccess).substr(10);
    // Dropping ten characters removes {"marker": and leaves the quoted marker at the start. The
    // line is thus still found by its marker, but it is no longer a JSON object, so the failure is
    // malformed and not missing.
    EXPECT_TRUE(outcome_of("\n" + cut + "\n").starts_with("[plugin-scan-probe:protocol-malformed] "));
}

} // namespace
} // namespace korvanel::plugin_catalog
