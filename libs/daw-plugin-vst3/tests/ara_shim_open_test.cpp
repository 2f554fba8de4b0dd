// Opening a probe session on a companion of the fake ARA plug-in: argument
// checks, the entry points, the factory checks and bounded metadata copy,
// generation negotiation, the once-per-factory runtime and the document
// controller checks, with every outcome read from the report and the fake's
// call log.

#include "ara_fake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// This and the next string are whole log lines as the fake records them, so matching them checks
// the arguments as well as the call: another configuration size, generation or assert argument
// fails the comparison.
const std::string kInitialize = "initializeARAWithConfiguration size=20 generation=4 assert=cell";
const std::string kCreateController =
    "createDocumentControllerWithDocument name=DAW ARA capability probe properties=16 host=88 audio=32 "
    "archiving=56 content=80 model=none playback=48";

// Compares raw bytes, so the report must be zero everywhere except struct_size, which must be 484.
// A byte left behind a text's terminating NUL would go unnoticed by a string comparison but makes
// this false.
bool is_reset(const DawPluginVst3AraProbeReport& report) {
    DawPluginVst3AraProbeReport expected{};
    expected.struct_size = 484;
    return std::memcmp(&report, &expected, sizeof report) == 0;
}

// Matches by prefix because log lines carry arguments after the function name: "initializeARA"
// counts initializeARAWithConfiguration whatever it was given, and does not count
// "uninitializeARA".
std::size_t count_starting(const std::vector<std::string>& calls, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); }));
}

// Each row makes exactly one argument null, so a failure points at one check. The refusal is the
// return code -1, unlike an unsuitable plug-in, which returns 0 and is described by the report's
// status.
TEST(AraShimOpen, RefusesEveryNullArgumentAndResetsTheReport) {
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    struct Case {
        const char* what;
        bool component, report, out, context, callback;
    };
    const Case cases[] = {
        {"component", false, true, true, true, true}, {"report", true, false, true, true, true},
        {"out pointer", true, true, false, true, true}, {"context", true, true, true, false, true},
        {"callback", true, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DawPluginVst3AraProbeReport report;
        // The fill makes the reset visible: a report left untouched keeps 0xAB bytes and fails
        // is_reset. The row with a null report has nothing to reset and skips that check.
        std::memset(&report, 0xAB, sizeof report);
        DawPluginVst3AraProbeSession* session = nullptr;
        EXPECT_EQ(daw_plugin_vst3_ara_open_probe_session(c.component ? ara.component() : nullptr,
                                                         c.report ? &report : nullptr, c.out ? &session : nullptr,
                                                         c.context ? &recorder : nullptr,
                                                         c.callback ? &PlaybackRecorder::record : nullptr),
                  -1);
        if (c.report) {
            EXPECT_TRUE(is_reset(report));
        }
        EXPECT_EQ(session, nullptr);
    }
    // The log is still empty after all five rows, including the four with a real component, so the
    // arguments are checked before the plug-in's ARA functions are called.
    EXPECT_THAT(ara.calls(), ElementsAre());
}

// A plug-in without ARA is an ordinary outcome, not a failed call: the function returns 0, and the
// caller learns of it from the status, the empty flags and the null session.
TEST(AraShimOpen, AComponentWithoutAnEntryPointIsNotSupported) {
    auto plain = make_instance(plain_class());
    ASSERT_TRUE(plain);
    PlaybackRecorder recorder;
    DawPluginVst3AraProbeReport report;
    // The pointer starts out non-null so that finding null afterwards proves the open wrote it.
    // The borrowed address serves only as a marker and is not dereferenced as a session.
    DawPluginVst3AraProbeSession* session = reinterpret_cast<DawPluginVst3AraProbeSession*>(&report);
    EXPECT_EQ(daw_plugin_vst3_ara_open_probe_session(&plain->component(), &report, &session, &recorder,
                                                     &PlaybackRecorder::record),
              0);
    EXPECT_EQ(report.status, DAW_PLUGIN_VST3_ARA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(report.flags, 0u);
    EXPECT_EQ(session, nullptr);
}

TEST(AraShimOpen, NegotiatesGenerationFourWhenTheFactorySupportsIt) {
    struct Case {
        std::int32_t lowest, highest;
        std::int32_t status, api_generation;
    };
    // Generation 4 must lie within the factory's range, both ends included. 1..4 and 4..7 touch it
    // from either side and are accepted; 5..6 lies wholly above and 1..3 wholly below, so nothing
    // is negotiated and api_generation stays 0.
    const Case cases[] = {
        {1, 4, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND, 4},
        {4, 7, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND, 4},
        {5, 6, DAW_PLUGIN_VST3_ARA_STATUS_UNSUPPORTED_API_GENERATION, 0},
        {1, 3, DAW_PLUGIN_VST3_ARA_STATUS_UNSUPPORTED_API_GENERATION, 0},
    };
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lowest << ".." << c.highest);
        // The companion is shared by all rows, so its log and script must start afresh in each.
        // Without this the exact call lists below would contain the calls of earlier rows.
        ara.reset();
        ara.configure(ara_script([&](DtpAraScript& s) {
            s.lowest_generation = c.lowest;
            s.highest_generation = c.highest;
        }));
        // The session has to be gone by the end of its row. The second row expects the initialize
        // call again, and that is made only when no other session still holds the same factory's
        // runtime.
        auto opened = open_probe(ara.component(), recorder);
        ASSERT_EQ(opened.code, 0);
        ASSERT_TRUE(opened.session);
        EXPECT_EQ(opened.report.status, c.status);
        EXPECT_EQ(opened.report.api_generation, c.api_generation);
        // The factory passed its checks, so its generations and texts are reported either way.
        EXPECT_EQ(opened.report.lowest_api_generation, c.lowest);
        EXPECT_EQ(opened.report.highest_api_generation, c.highest);
        EXPECT_STREQ(opened.report.factory_id, DTP_ARA_FACTORY_ID);
        EXPECT_STREQ(opened.report.plug_in_name, DTP_ARA_PLUG_IN_NAME);
        EXPECT_STREQ(opened.report.manufacturer_name, DTP_ARA_MANUFACTURER_NAME);
        EXPECT_STREQ(opened.report.version, DTP_ARA_VERSION);
        if (c.status == DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND) {
            // Bit 4 is the retained factory runtime, and bit 8 appears in these tests only when a
            // usable document controller exists. A refused generation leaves both clear, since the
            // open stops after getFactory.
            EXPECT_EQ(opened.report.flags, 1u | 2u | 4u | 8u);
            EXPECT_THAT(ara.calls(), ElementsAre("getFactory", kInitialize, kCreateController));
        } else {
            EXPECT_EQ(opened.report.flags, 1u | 2u);
            EXPECT_THAT(ara.calls(), ElementsAre("getFactory"));
        }
    }
}

TEST(AraShimOpen, RefusesAFactoryItCannotReadWithinItsBounds) {
    struct Case {
        const char* what;
        AraScriptEdit script;
    };
    // Several rows sit just past a limit whose last accepted value is tested in
    // CopiesMetadataUpToItsBounds: 4,097 compatible ids against 4,096, and 17 long strings against
    // 16. The size row reports 123 bytes, one short of what the check demands.
    const Case cases[] = {
        {"null factory", [](DtpAraScript& s) { s.factory_flags = DTP_ARA_FACTORY_NULL; }},
        {"factory one byte short", [](DtpAraScript& s) { s.factory_struct_size = 123; }},
        {"no initialize", [](DtpAraScript& s) { s.factory_flags = DTP_ARA_NO_INITIALIZE; }},
        {"no uninitialize", [](DtpAraScript& s) { s.factory_flags = DTP_ARA_NO_UNINITIALIZE; }},
        {"no document controller", [](DtpAraScript& s) { s.factory_flags = DTP_ARA_NO_CREATE_CONTROLLER; }},
        {"factory id without NUL in 65,536 bytes",
         [](DtpAraScript& s) { s.unterminated_texts = 1u << DTP_ARA_TEXT_FACTORY_ID; }},
        {"version without NUL in 65,536 bytes",
         [](DtpAraScript& s) { s.unterminated_texts = 1u << DTP_ARA_TEXT_VERSION; }},
        {"17 strings of 65,535 bytes pass 1 MiB",
         [](DtpAraScript& s) {
             // Sets one bit for each factory text, so all of them become long. Those six texts and
             // the 11 compatible ids make 17 strings; 17 times 65,535 is 1,114,095 bytes, above
             // the 1,048,576 of 1 MiB although each string alone is within its own limit.
             s.long_texts = (1u << DTP_ARA_TEXT_COUNT) - 1;
             s.long_text_length = 65'535;
             s.compatible_id_count = 11;
             s.compatible_id_length = 65'535;
         }},
        {"4,097 compatible ids", [](DtpAraScript& s) { s.compatible_id_count = 4'097; }},
        {"null compatible id array", [](DtpAraScript& s) { s.factory_flags = DTP_ARA_NULL_COMPATIBLE_IDS; }},
        {"null compatible id", [](DtpAraScript& s) { s.null_compatible_id = 2; }},
        {"getFactory throws", [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_GET_FACTORY; }},
    };
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ara.reset();
        ara.configure(ara_script(c.script));
        auto opened = open_probe(ara.component(), recorder);
        ASSERT_EQ(opened.code, 0);
        // Even a refused factory leaves a session behind, because the entry points were obtained
        // before the factory was read. The caller therefore has to close it like a ready one.
        ASSERT_TRUE(opened.session);
        EXPECT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY);
        EXPECT_EQ(opened.report.flags, 1u | 2u);
        // Generations and texts stay empty in all rows, also where the fault lies in a late string
        // or id. A factory is reported whole or not at all, so a caller never sees half-copied
        // metadata.
        EXPECT_EQ(opened.report.lowest_api_generation, 0);
        EXPECT_EQ(opened.report.factory_id[0], '\0');
        const auto calls = ara.calls();
        // Neither the factory's initialize nor its controller creation may run before the checks
        // have passed, which also means that teardown has no runtime or controller to undo here.
        EXPECT_EQ(count_starting(calls, "initializeARA"), 0u);
        EXPECT_EQ(count_starting(calls, "createDocumentController"), 0u);
        DawPluginVst3AraFactoryArchiveMetadataV1 metadata{};
        metadata.struct_size = sizeof metadata;
        metadata.version = 1;
        // The query itself succeeds on such a session. It returns 0 with an empty id and a count
        // of 0, so callers must look at the report's status to tell a refused factory from a
        // usable one.
        ASSERT_EQ(daw_plugin_vst3_ara_get_factory_archive_metadata_v1(opened.session.get(), &metadata), 0);
        EXPECT_EQ(metadata.factory_id.len, 0u);
        EXPECT_EQ(metadata.compatible_archive_id_count, 0u);
        EXPECT_EQ(opened.session.close(), 0);
    }
}

// Takes the length from the span and does not search for a NUL, so a comparison with the expected
// text also catches a length that is too long or too short.
std::string span_text(const DawPluginVst3AraByteSpanV1& span) {
    return {reinterpret_cast<const char*>(span.data), static_cast<std::size_t>(span.len)};
}

// The accepting side of the limits in RefusesAFactoryItCannotReadWithinItsBounds. Changing a limit
// in the shim means changing the rows of both tests together.
TEST(AraShimOpen, CopiesMetadataUpToItsBounds) {
    struct Case {
        const char* what;
        AraScriptEdit script;
        // Zero means that the row keeps the fake's normal texts, and the length checks below are
        // skipped.
        std::size_t text_length;
        std::uint64_t compatible_ids;
    };
    const Case cases[] = {
        {"16 strings of 65,535 bytes fill 1 MiB",
         [](DtpAraScript& s) {
             // Six texts and 10 ids make 16 strings. Their characters come to 16 times 65,535, or
             // 1,048,560 bytes; with one NUL each they come to exactly 1,048,576, so a single
             // further string goes over.
             s.long_texts = (1u << DTP_ARA_TEXT_COUNT) - 1;
             s.long_text_length = 65'535;
             s.compatible_id_count = 10;
             s.compatible_id_length = 65'535;
         },
         65'535, 10},
        {"4,096 compatible ids", [](DtpAraScript& s) { s.compatible_id_count = 4'096; }, 0, 4'096},
    };
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ara.reset();
        ara.configure(ara_script(c.script));
        auto opened = open_probe(ara.component(), recorder);
        EXPECT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
        DawPluginVst3AraFactoryArchiveMetadataV1 metadata{};
        metadata.struct_size = sizeof metadata;
        metadata.version = 1;
        ASSERT_EQ(daw_plugin_vst3_ara_get_factory_archive_metadata_v1(opened.session.get(), &metadata), 0);
        EXPECT_EQ(metadata.compatible_archive_id_count, c.compatible_ids);
        if (c.text_length > 0) {
            EXPECT_EQ(metadata.factory_id.len, c.text_length);
            EXPECT_EQ(metadata.plug_in_version.len, c.text_length);
            // Index 9 is the last of the ten ids and so the last part of the allowance to be used.
            // Its full length shows that the copy was not cut short near the limit.
            DawPluginVst3AraByteSpanV1 last{};
            ASSERT_EQ(daw_plugin_vst3_ara_get_compatible_archive_id_v1(opened.session.get(), 9, &last), 0);
            EXPECT_EQ(last.len, c.text_length);
            // The report holds the first 127 bytes.
            EXPECT_EQ(std::strlen(opened.report.factory_id), 127u);
            // The version field is smaller than the id field and keeps 63 bytes before its NUL.
            // Only the report shortens texts; the metadata spans above still have all 65,535
            // bytes.
            EXPECT_EQ(std::strlen(opened.report.version), 63u);
        }
    }
}

TEST(AraShimMetadata, HandsOutTheSessionsCopiesOfTheFactoryStrings) {
    AraCompanion ara("Ara");
    // A missing information URL is tolerated, unlike a null compatible id: the session still
    // becomes ready and the URL is handed out below as a span of length 0.
    ara.configure(ara_script([](DtpAraScript& s) { s.null_texts = 1u << DTP_ARA_TEXT_INFORMATION_URL; }));
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    ASSERT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    // The copies outlive the plug-in's own strings.
    ara.reset();

    DawPluginVst3AraFactoryArchiveMetadataV1 metadata{};
    metadata.struct_size = sizeof metadata;
    metadata.version = 1;
    ASSERT_EQ(daw_plugin_vst3_ara_get_factory_archive_metadata_v1(opened.session.get(), &metadata), 0);
    EXPECT_EQ(span_text(metadata.factory_id), DTP_ARA_FACTORY_ID);
    EXPECT_EQ(span_text(metadata.document_archive_id), DTP_ARA_DOCUMENT_ARCHIVE_ID);
    EXPECT_EQ(span_text(metadata.plug_in_name), DTP_ARA_PLUG_IN_NAME);
    EXPECT_EQ(span_text(metadata.manufacturer_name), DTP_ARA_MANUFACTURER_NAME);
    EXPECT_EQ(metadata.information_url.len, 0u);
    EXPECT_EQ(span_text(metadata.plug_in_version), DTP_ARA_VERSION);
    EXPECT_EQ(metadata.compatible_archive_id_count, 2u);
    DawPluginVst3AraByteSpanV1 id{};
    ASSERT_EQ(daw_plugin_vst3_ara_get_compatible_archive_id_v1(opened.session.get(), 0, &id), 0);
    EXPECT_EQ(span_text(id), DTP_ARA_COMPATIBLE_ID_0);
    ASSERT_EQ(daw_plugin_vst3_ara_get_compatible_archive_id_v1(opened.session.get(), 1, &id), 0);
    EXPECT_EQ(span_text(id), DTP_ARA_COMPATIBLE_ID_1);
    // With two ids, indices 0 and 1 are valid and 2 is the first one past the end. That gives -2,
    // while a null session or null output gives -1, so a caller can tell the end of the list from
    // misuse.
    EXPECT_EQ(daw_plugin_vst3_ara_get_compatible_archive_id_v1(opened.session.get(), 2, &id), -2);
    EXPECT_EQ(daw_plugin_vst3_ara_get_compatible_archive_id_v1(opened.session.get(), 0, nullptr), -1);
    EXPECT_EQ(daw_plugin_vst3_ara_get_compatible_archive_id_v1(nullptr, 0, &id), -1);

    struct Refused {
        const char* what;
        std::uint32_t struct_size, version;
    };
    // The record must announce at least 112 bytes and exactly version 1. Size 111 is one byte
    // short, and versions 0 and 2 lie on either side; each refusal must leave the zeroed record's
    // id pointer null.
    for (const auto& refused : {Refused{"short record", 111, 1}, Refused{"version 0", 112, 0},
                                Refused{"version 2", 112, 2}}) {
        SCOPED_TRACE(refused.what);
        DawPluginVst3AraFactoryArchiveMetadataV1 record{};
        record.struct_size = refused.struct_size;
        record.version = refused.version;
        EXPECT_EQ(daw_plugin_vst3_ara_get_factory_archive_metadata_v1(opened.session.get(), &record), -1);
        EXPECT_EQ(record.factory_id.data, nullptr);
    }
    EXPECT_EQ(daw_plugin_vst3_ara_get_factory_archive_metadata_v1(opened.session.get(), nullptr), -1);
    EXPECT_EQ(daw_plugin_vst3_ara_get_factory_archive_metadata_v1(nullptr, &metadata), -1);
}

// The runtime belongs to the factory and is counted across its sessions, while each session gets a
// document controller of its own. Two overlapping sessions therefore log one initialize and two
// creations.
TEST(AraShimOpen, InitializesEachFactoryOnceForOverlappingSessions) {
    AraCompanion ara("Ara");
    // A different bundle brings its own factory, whose initialize and uninitialize calls must not
    // be affected by sessions on the first one.
    AraCompanion other("AraEntry1");
    PlaybackRecorder recorder;
    auto first = open_probe(ara.component(), recorder);
    auto second = open_probe(ara.component(), recorder);
    auto elsewhere = open_probe(other.component(), recorder);
    ASSERT_EQ(first.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    ASSERT_EQ(second.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    ASSERT_EQ(elsewhere.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    // The second session made no initialize call itself, yet it reports the runtime as retained
    // because it holds a share in it.
    EXPECT_EQ(second.report.flags & DAW_PLUGIN_VST3_ARA_FLAG_FACTORY_RUNTIME_RETAINED, 4u);
    EXPECT_EQ(ara.count(kInitialize), 1u);
    EXPECT_EQ(ara.count(kCreateController), 2u);
    EXPECT_EQ(other.count(kInitialize), 1u);

    // Closing the first of two sessions must not uninitialize, as the second still uses the
    // runtime. Only the last close does, and the other bundle's session keeps its own runtime
    // throughout.
    EXPECT_EQ(first.session.close(), 0);
    EXPECT_EQ(ara.count("uninitializeARA"), 0u);
    EXPECT_EQ(second.session.close(), 0);
    EXPECT_EQ(ara.count("uninitializeARA"), 1u);
    EXPECT_EQ(other.count("uninitializeARA"), 0u);

    // The factory is initialized anew for the next session.
    auto third = open_probe(ara.component(), recorder);
    // The log was not reset in this test, so the count is cumulative: one call for the first two
    // sessions and one for the third.
    EXPECT_EQ(ara.count(kInitialize), 2u);
}

TEST(AraShimOpen, KeepsTheAssertCellInPlaceWhileOtherFactoriesComeAndGo) {
    // The fake reads the cell it was given on every later call, so a cell
    // that moved when the factory table grew is a use after free.
    TempDir copies;
    AraCompanion ara("Ara");
    std::vector<std::unique_ptr<AraCompanion>> others;
    for (const char* name : {"AraCellA", "AraCellB", "AraCellC"}) {
        // Each copy under its own name is a separate bundle with a factory of its own. Opening the
        // same bundle three times would only share one runtime and would not add factories.
        others.push_back(std::make_unique<AraCompanion>(copy_bundle("Ara", copies.path(), name)));
    }
    PlaybackRecorder recorder;
    auto first = open_probe(ara.component(), recorder);
    std::vector<OpenedProbe> opened;
    for (const auto& other : others) opened.push_back(open_probe(other->component(), recorder));
    // This is the later call that reads the cell: it comes after three more factories were
    // initialized, while the first session still holds the original runtime.
    auto second = open_probe(ara.component(), recorder);
    EXPECT_EQ(second.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    // Dropping the other sessions first takes their factories away again, so the final
    // uninitialize on the first factory also runs after the table has shrunk.
    opened.clear();
    first.session.close();
    second.session.close();
    EXPECT_EQ(ara.count("uninitializeARA"), 1u);
}

TEST(AraShimOpen, AFactoryWhoseInitializeOrUninitializeThrewIsInitializedAnew) {
    struct Case {
        const char* what;
        std::uint32_t throwing;
        std::int32_t status;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"initialize throws", DTP_ARA_THROW_INITIALIZE, DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY, 1u | 2u},
        {"uninitialize throws", DTP_ARA_THROW_UNINITIALIZE, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND,
         1u | 2u | 4u | 8u},
    };
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ara.reset();
        ara.configure(ara_script([&](DtpAraScript& s) { s.throwing = c.throwing; }));
        auto first = open_probe(ara.component(), recorder);
        EXPECT_EQ(first.report.status, c.status);
        EXPECT_EQ(first.report.flags, c.flags);
        // The generation is negotiated before initialize is called, so it reads 4 even when
        // initialize throws. The flags then lack bit 4, because no runtime is held.
        EXPECT_EQ(first.report.api_generation, 4);
        // The close succeeds in both rows: an exception from uninitialize neither escapes through
        // the C function nor keeps the session allocated.
        EXPECT_EQ(first.session.close(), 0);

        ara.reset();
        auto next = open_probe(ara.component(), recorder);
        EXPECT_EQ(next.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
        // Initialize shows up again in the fresh log, so neither failure left the factory marked
        // as initialized. A stale mark would hand the next session a runtime that was never set up
        // or is already gone.
        EXPECT_THAT(ara.calls(), ElementsAre("getFactory", kInitialize, kCreateController));
        EXPECT_EQ(next.session.close(), 0);
        EXPECT_EQ(ara.count("uninitializeARA"), 1u);
    }
}

TEST(AraShimOpen, AnUnusableDocumentControllerFailsTheOpen) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::uint32_t throwing;
        // True where creation returned an instance that fails the checks. Such a controller may
        // exist but cannot be destroyed through its interface, whereas the null and throwing rows
        // leave nothing to destroy.
        bool malformed;
    };
    const Case cases[] = {
        {"null", DTP_ARA_CONTROLLER_NULL, 0, false},
        {"create throws", DTP_ARA_CONTROLLER_USABLE, DTP_ARA_THROW_CREATE_CONTROLLER, false},
        {"instance too short", DTP_ARA_CONTROLLER_SHORT_INSTANCE, 0, true},
        {"null reference", DTP_ARA_CONTROLLER_NULL_REF, 0, true},
        {"null interface", DTP_ARA_CONTROLLER_NULL_TABLE, 0, true},
        {"interface of 328 bytes", DTP_ARA_CONTROLLER_SHORT_TABLE, 0, true},
        {"no destroy", DTP_ARA_CONTROLLER_NO_DESTROY, 0, true},
    };
    // Sessions on a malformed controller can never close, so they keep their
    // factory's runtime: they get a bundle of their own.
    TempDir copies;
    AraCompanion ara(copy_bundle("Ara", copies.path(), "AraQuarantine"));
    PlaybackRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ara.reset();
        ara.configure(ara_script([&](DtpAraScript& s) {
            s.controller_mode = c.mode;
            s.throwing = c.throwing;
        }));
        auto opened = open_probe(ara.component(), recorder);
        EXPECT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_DOCUMENT_CONTROLLER_FAILED);
        // Initialize succeeded before the controller failed, so the session still holds the
        // factory runtime, shown by bit 4.
        EXPECT_EQ(opened.report.flags, 1u | 2u | 4u);
        // A borrowed pointer: the phases are called by hand to see each code, and the owner still
        // does the closing below.
        DawPluginVst3AraProbeSession* session = opened.session.get();
        EXPECT_EQ(daw_plugin_vst3_ara_prepare_companion_destroy(session), 0);
        const std::int32_t phase2 = c.malformed ? -6 : 0;
        // Asked twice to show that the answer is stable. A malformed controller gives -6 each
        // time, which then blocks phase 3 with -3 and makes close return 1 with the session kept.
        EXPECT_EQ(daw_plugin_vst3_ara_destroy_document_controller_before_companion(session), phase2);
        EXPECT_EQ(daw_plugin_vst3_ara_destroy_document_controller_before_companion(session), phase2);
        EXPECT_EQ(daw_plugin_vst3_ara_release_companion_entry_points(session), c.malformed ? -3 : 0);
        EXPECT_EQ(opened.session.close(), c.malformed ? 1 : 0);
        EXPECT_THAT(ara.calls(), Not(Contains("destroyDocumentController")));
    }
}

} // namespace
