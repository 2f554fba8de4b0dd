// The host tables an ARA plug-in calls, called as a plug-in would through the
// host instance of a session set up as an installed bridge: sample reading at
// every position (inside, straddling, outside, the 64-bit extremes), archive
// reading and bounded writing, musical context content and its validation,
// and the playback requests.

#include "ara_fake.hpp"
#include "ara_host_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
namespace shim = daw::plugin_vst3::ara_shim;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The extreme positions: kMin has no positive counterpart in 64 bits, so negating it overflows,
// and adding anything above 0 to kMax overflows as well.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Serves as a position whose end wraps round, since kSizeMax + 2 gives 1, and as a writer limit so
// high that other checks must do the refusing.
constexpr std::uint64_t kSizeMax = std::numeric_limits<std::uint64_t>::max();

// What channel `channel` of the ramp holds at output index j of a read at
// `position`; a source index past 64 bits lies beyond the end.
double ramp_at(std::int64_t position, std::int64_t j, int channel) {
    std::int64_t source = 0;
    // A plain signed addition would be undefined on overflow; the builtin reports it instead.
    // Since j counts up from 0, only reads near kMax get here: kMax + 0 still fits and falls to
    // the range test below, while kMax + 1 returns at this line.
    if (__builtin_add_overflow(position, j, &source)) return 0.0;
    if (source < 0 || source >= InstalledHostSession::kSamples) return 0.0;
    // The second channel is the negated ramp, so swapped channels show up at every source index
    // except 0.
    return channel == 0 ? static_cast<double>(source) : -static_cast<double>(source);
}

// The caller must pick the Sample that matches the reader: float for a 32-bit reader, double for a
// 64-bit one. The buffers travel as void pointers, so a float buffer given to a 64-bit reader
// would be overrun. The count must not be negative, as it becomes a vector size.
template <class Sample>
std::vector<std::vector<Sample>> read_samples(const InstalledHostSession& host, ara::ARAAudioReaderHostRef reader,
                                              std::int64_t position, std::int64_t count, bool& ok) {
    // Filled with 7 beforehand, so that output the host leaves unwritten is not mistaken for the
    // zeros expected outside the source.
    std::vector<std::vector<Sample>> out(2, std::vector<Sample>(static_cast<std::size_t>(count), Sample(7)));
    void* const buffers[] = {out[0].data(), out[1].data()};
    ok = host.audio().readAudioSamples(host.audio_ref(), reader, position, count, buffers) != 0;
    return out;
}

TEST(AraHostAudioAccess, ReadsTheSourceWithZerosOutsideIt) {
    InstalledHostSession host;
    struct Case {
        std::int64_t position, count;
    };
    // The rows sit around both ends of the 1,000 samples. For example, -100 + 100 stops just
    // before index 0, -99 + 100 takes in index 0 alone, -1 + 1,002 has one zero on each side, and
    // 999 + 3 gives one sample and two zeros. The last three must be answered with zeros and not
    // refused, though kMax + 100 does not fit in 64 bits.
    const Case cases[] = {{-40, 100}, {990, 100}, {0, 1000}, {500, 1},    {-1, 1002},      {-100, 100},
                          {-99, 100}, {1000, 10}, {999, 3},  {kMin, 100}, {kMin + 1, 100}, {kMax, 100}};
    for (const bool wide : {false, true}) {
        // The sample width is fixed when the reader is created, so each width needs a reader of
        // its own.
        auto* reader = host.audio().createAudioReaderForSource(host.audio_ref(), host.session.audio_source_host_ref(),
                                                                wide ? ara::kARATrue : ara::kARAFalse);
        ASSERT_NE(reader, nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (wide ? "64-bit " : "32-bit ") << c.position << " + " << c.count);
            bool ok = false;
            std::vector<std::vector<double>> got;
            if (wide) {
                got = read_samples<double>(host, reader, c.position, c.count, ok);
            } else {
                // The read happens once, when the range is evaluated, so ok is already set in the
                // first pass. Widening float to double is exact, which lets both widths be
                // compared with ramp_at.
                for (auto& channel : read_samples<float>(host, reader, c.position, c.count, ok)) {
                    got.emplace_back(channel.begin(), channel.end());
                }
            }
            ASSERT_TRUE(ok);
            for (int channel = 0; channel < 2; ++channel) {
                for (std::int64_t j = 0; j < c.count; ++j) {
                    // ASSERT stops at the first wrong sample; one shifted read would otherwise
                    // print up to a thousand failures.
                    ASSERT_EQ(got[channel][static_cast<std::size_t>(j)], ramp_at(c.position, j, channel))
                        << "channel " << channel << " index " << j;
                }
            }
        }
        host.audio().destroyAudioReader(host.audio_ref(), reader);
    }
}

// Writes out two of the reads from the test above by hand, without ramp_at, so that a mistake in
// that helper cannot hide the same mistake in the host.
TEST(AraHostAudioAccess, ReadsAtMinusFortyAndNineNinetyAsTheSourceLies) {
    InstalledHostSession host;
    auto* reader = host.audio().createAudioReaderForSource(host.audio_ref(), host.session.audio_source_host_ref(), 0);
    bool ok = false;
    const auto before = read_samples<float>(host, reader, -40, 100, ok);
    ASSERT_TRUE(ok);
    // Position -40 for 100 samples: 40 zeros for the indices -40 to -1, then the source values 0
    // to 59.
    std::vector<float> expected(40, 0.0f);
    for (int i = 0; i < 60; ++i) expected.push_back(static_cast<float>(i));
    EXPECT_THAT(before[0], ElementsAreArray(expected));

    const auto after = read_samples<float>(host, reader, 990, 100, ok);
    ASSERT_TRUE(ok);
    expected.clear();
    for (int i = 990; i < 1000; ++i) expected.push_back(static_cast<float>(i));
    // Ten source values, 990 to 999, are in the list by now; resize adds the 90 zeros that lie
    // past the end.
    expected.resize(100, 0.0f);
    EXPECT_THAT(after[0], ElementsAreArray(expected));
    host.audio().destroyAudioReader(host.audio_ref(), reader);
}

TEST(AraHostAudioAccess, RefusesReadersAndReadsItCannotServe) {
    InstalledHostSession host;
    InstalledHostSession other;
    const auto& audio = host.audio();
    // A controller serves only the audio source of its own session. Both mixed pairs are refused,
    // although each reference is valid in its own session.
    EXPECT_EQ(audio.createAudioReaderForSource(host.audio_ref(), other.session.audio_source_host_ref(), 0), nullptr);
    EXPECT_EQ(audio.createAudioReaderForSource(other.audio_ref(), host.session.audio_source_host_ref(), 0), nullptr);
    EXPECT_EQ(audio.createAudioReaderForSource(nullptr, host.session.audio_source_host_ref(), 0), nullptr);
    auto* reader = audio.createAudioReaderForSource(host.audio_ref(), host.session.audio_source_host_ref(), 0);
    auto* foreign = audio.createAudioReaderForSource(other.audio_ref(), other.session.audio_source_host_ref(), 0);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(foreign, nullptr);

    std::vector<float> left(8, 7.0f), right(8, 7.0f);
    void* const buffers[] = {left.data(), right.data()};
    // The first channel could be written before the null second one is noticed. Since left must
    // still hold 7 afterwards, every buffer pointer has to be checked before any sample is copied.
    void* const one_missing[] = {left.data(), nullptr};
    struct Case {
        const char* what;
        ara::ARAAudioAccessControllerHostRef controller;
        ara::ARAAudioReaderHostRef reader;
        std::int64_t count;
        void* const* buffers;
    };
    // Each row spoils one argument of a call that is otherwise valid. In the last row the byte
    // count, kMax times the 4 bytes of a float, does not fit in 64 bits; it must be refused before
    // it is used as a size.
    const Case cases[] = {
        {"null controller", nullptr, reader, 8, buffers},
        {"null reader", host.audio_ref(), nullptr, 8, buffers},
        {"negative count", host.audio_ref(), reader, -1, buffers},
        {"reader of another session", host.audio_ref(), foreign, 8, buffers},
        {"no buffers", host.audio_ref(), reader, 8, nullptr},
        {"a null channel buffer", host.audio_ref(), reader, 8, one_missing},
        {"a count whose bytes overflow", host.audio_ref(), reader, kMax, buffers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(audio.readAudioSamples(c.controller, c.reader, 0, c.count, c.buffers), ara::kARAFalse);
        EXPECT_THAT(left, ::testing::Each(7.0f));
    }
    // Reading nothing succeeds even without a buffer array, so the null check must not refuse a
    // count of 0.
    EXPECT_EQ(audio.readAudioSamples(host.audio_ref(), reader, 0, 0, nullptr), ara::kARATrue);

    // Revoked samples are never read again, though the reader lives on.
    shim::revoke_sample_source(host.session);
    // The same arguments would have been served before the revocation. The read is refused
    // outright, not answered with zeros, and the buffers stay untouched.
    EXPECT_EQ(audio.readAudioSamples(host.audio_ref(), reader, 0, 8, buffers), ara::kARAFalse);
    EXPECT_THAT(left, ::testing::Each(7.0f));

    // Destroying must still work after the revocation, because the plug-in keeps its reader until
    // it gives it back. Each reader goes back to the controller that made it, and a null reader is
    // accepted.
    audio.destroyAudioReader(host.audio_ref(), reader);
    audio.destroyAudioReader(other.audio_ref(), foreign);
    audio.destroyAudioReader(host.audio_ref(), nullptr);
}

// A string_view made from a literal leaves out the closing NUL, so "0123456789" becomes exactly 10
// bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(AraHostArchiving, ReadsOnlyFromTheActiveReaderAndWithinTheArchive) {
    InstalledHostSession host;
    const auto& archiving = host.archiving();
    const auto archive = bytes_of("0123456789");
    shim::ArchiveReader active;
    // The reader only borrows the bytes, so the archive has to outlive it.
    active.bytes = archive.data();
    active.length = archive.size();
    active.archive_id = "dtp.ara.archive.v2";
    shim::ArchiveReader idle;
    idle.bytes = archive.data();
    idle.length = archive.size();
    // The reference a plug-in holds is simply the address of the host's reader record.
    auto* active_ref = reinterpret_cast<ara::ARAArchiveReaderHostRef>(&active);
    auto* idle_ref = reinterpret_cast<ara::ARAArchiveReaderHostRef>(&idle);
    // Only the reader stored here is served. The idle one describes the same bytes, so its
    // refusals below can come only from not being the active one.
    host.session.active_reader.store(&active);

    EXPECT_EQ(archiving.getArchiveSize(host.archiving_ref(), active_ref), 10u);
    EXPECT_EQ(archiving.getArchiveSize(host.archiving_ref(), idle_ref), 0u);
    EXPECT_EQ(archiving.getArchiveSize(nullptr, active_ref), 0u);
    EXPECT_STREQ(archiving.getDocumentArchiveID(host.archiving_ref(), active_ref), "dtp.ara.archive.v2");
    EXPECT_EQ(archiving.getDocumentArchiveID(host.archiving_ref(), idle_ref), nullptr);

    std::uint8_t buffer[10] = {};
    EXPECT_EQ(archiving.readBytesFromArchive(host.archiving_ref(), active_ref, 3, 4, buffer), ara::kARATrue);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "3456");
    // An empty read at position 10, the very end, is within the archive: 10 + 0 does not exceed
    // 10.
    EXPECT_EQ(archiving.readBytesFromArchive(host.archiving_ref(), active_ref, 10, 0, buffer), ara::kARATrue);
    EXPECT_EQ(archiving.readBytesFromArchive(host.archiving_ref(), idle_ref, 0, 1, buffer), ara::kARAFalse);
    // A refused call on an idle reader leaves both readers' failure flags alone; the flag marks
    // bad reads from the active one.
    EXPECT_FALSE(idle.read_failed.load());
    EXPECT_FALSE(active.read_failed.load());

    struct Case {
        const char* what;
        std::uint64_t position, length;
        std::uint8_t* buffer;
    };
    // The first two rows both end at 11, one past the archive. In the third, position plus length
    // wraps to 1, which would look like a valid end, so the range has to be checked without that
    // sum.
    const Case failing[] = {
        {"one byte at the end", 10, 1, buffer},
        {"one byte past the end", 9, 2, buffer},
        {"an end beyond 64 bits", kSizeMax, 2, buffer},
        {"no buffer", 0, 1, nullptr},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so the flag found afterwards was set by this row's read and not by
        // an earlier one.
        active.read_failed.store(false);
        EXPECT_EQ(archiving.readBytesFromArchive(host.archiving_ref(), active_ref, c.position, c.length, c.buffer),
                  ara::kARAFalse);
        EXPECT_TRUE(active.read_failed.load());
    }
    // The reader is a local that is destroyed before the session, so the session must not keep
    // pointing at it.
    host.session.active_reader.store(nullptr);
}

TEST(AraHostArchiving, WritesIntoTheActiveWriterInAnyOrderWithinItsLimit) {
    InstalledHostSession host;
    const auto& archiving = host.archiving();
    // The 16 bytes limit where a write may end, not how much is written in total: the writes below
    // overlap and pass more than 16 bytes.
    shim::BoundedArchiveWriter writer(16);
    auto* writer_ref = reinterpret_cast<ara::ARAArchiveWriterHostRef>(&writer);
    auto write = [&](std::uint64_t position, std::string_view text) {
        return archiving.writeBytesToArchive(host.archiving_ref(), writer_ref, position, text.size(),
                                             reinterpret_cast<const std::uint8_t*>(text.data())) != 0;
    };
    EXPECT_FALSE(write(0, "idle")); // not the active writer yet
    host.session.active_writer.store(&writer);

    // Writing 3 bytes at position 10 of an empty archive grows it to 13 and fills the gap, bytes 0
    // to 9, with zeros.
    EXPECT_TRUE(write(10, "abc"));
    std::vector<std::uint8_t> expected(10, 0);
    for (char c : std::string_view("abc")) expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(writer.bytes(), expected);

    EXPECT_TRUE(write(4, "efgh"));
    EXPECT_TRUE(write(0, "abcd"));
    // Overwrites the "cd" written just before, so later writes win: "abcdefgh" becomes "abXYefgh".
    EXPECT_TRUE(write(2, "XY"));
    EXPECT_TRUE(write(13, "end")); // ends at the limit
    // The length 16 is passed explicitly because bytes 8 and 9 were never written and are still
    // NUL; a C string would end there.
    EXPECT_EQ(std::string(writer.bytes().begin(), writer.bytes().end()), std::string("abXYefgh\0\0abcend", 16));
    EXPECT_FALSE(writer.limit_exceeded());

    // 14 + 3 = 17. The write is refused as a whole: no part of it is stored, and only the limit
    // flag is set, not the general failure flag.
    EXPECT_FALSE(write(14, "xyz")); // one byte past the limit
    EXPECT_TRUE(writer.limit_exceeded());
    EXPECT_FALSE(writer.failed());
    EXPECT_EQ(std::string(writer.bytes().begin(), writer.bytes().end()), std::string("abXYefgh\0\0abcend", 16));

    // An earlier refusal does not block the writer; an empty write inside the limit still
    // succeeds.
    EXPECT_TRUE(write(3, ""));
    // The end wraps to 1, which is below the limit of 16. It must count as a failure and leave the
    // 16 stored bytes alone.
    EXPECT_FALSE(archiving.writeBytesToArchive(host.archiving_ref(), writer_ref, kSizeMax, 2,
                                               reinterpret_cast<const std::uint8_t*>("xy")));
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.bytes().size(), 16u);
    host.session.active_writer.store(nullptr);

    shim::BoundedArchiveWriter unbounded(kSizeMax);
    // A null source with a length above 0 is a failure, even though the limit would allow the
    // write.
    EXPECT_FALSE(unbounded.write(0, 4, nullptr));
    EXPECT_TRUE(unbounded.failed());
    // An end the allocator cannot reach fails instead of throwing.
    shim::BoundedArchiveWriter huge(kSizeMax);
    // The end is 2^63 bytes: it does not wrap and is within the limit, so neither of those checks
    // stops it and only the attempt to grow can fail.
    EXPECT_FALSE(huge.write(kSizeMax / 2, 1, reinterpret_cast<const std::uint8_t*>("z")));
    EXPECT_TRUE(huge.failed());
    // The two flags stay apart: running out of memory must not be reported as an archive that is
    // over its limit.
    EXPECT_FALSE(huge.limit_exceeded());
}

// Use it only for readers created for content type 20. The entry type is fixed here and not asked
// of the reader; bars_of is the counterpart for type 21.
std::vector<ara::ARAContentTempoEntry> tempo_of(const InstalledHostSession& host, ara::ARAContentReaderHostRef reader) {
    return read_all<ara::ARAContentTempoEntry>(host.content(), host.content_ref(), reader);
}

std::vector<ara::ARAContentBarSignature> bars_of(const InstalledHostSession& host, ara::ARAContentReaderHostRef reader) {
    return read_all<ara::ARAContentBarSignature>(host.content(), host.content_ref(), reader);
}

// Content is served only if controller, musical context and type all fit. Availability, grade and
// reader creation must agree in every row, so a plug-in is never told of content it then cannot
// open.
TEST(AraHostContentAccess, ServesTempoAndBarsOfItsOwnMusicalContextOnly) {
    InstalledHostSession host;
    InstalledHostSession other;
    const auto& content = host.content();
    const auto own = host.session.musical_context_host_ref();
    struct Case {
        const char* what;
        ara::ARAContentAccessControllerHostRef controller;
        ara::ARAMusicalContextHostRef context;
        ara::ARAContentType type;
        bool available;
    };
    // The region sequence belongs to the same session and is a valid reference, but of the wrong
    // kind. The host has to check which object it was given, not just that it knows the address.
    const Case cases[] = {
        {"tempo entries", host.content_ref(), own, 20, true},
        {"bar signatures", host.content_ref(), own, 21, true},
        {"tuning", host.content_ref(), own, 30, false},
        {"notes", host.content_ref(), own, 10, false},
        {"another musical context", host.content_ref(), other.session.musical_context_host_ref(), 20, false},
        {"the region sequence", host.content_ref(), reinterpret_cast<ara::ARAMusicalContextHostRef>(
                                                        host.session.region_sequence_host_ref()),
         20, false},
        {"another controller", other.content_ref(), own, 20, false},
        {"no controller", nullptr, own, 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(content.isMusicalContextContentAvailable(c.controller, c.context, c.type) != 0, c.available);
        EXPECT_EQ(content.getMusicalContextContentGrade(c.controller, c.context, c.type), c.available ? 2 : 0);
        auto* reader = content.createMusicalContextContentReader(c.controller, c.context, c.type, nullptr);
        EXPECT_EQ(reader != nullptr, c.available);
        // Called in the refused rows too, so destroying a null reader must do nothing, even with a
        // null or foreign controller.
        content.destroyContentReader(c.controller, reader);
    }
    // Type 20 is served for the musical context but not for the audio source, so the answer
    // depends on the kind of object as well as the type.
    EXPECT_EQ(content.isAudioSourceContentAvailable(host.content_ref(), host.session.audio_source_host_ref(), 20), 0);
    EXPECT_EQ(content.getAudioSourceContentGrade(host.content_ref(), host.session.audio_source_host_ref(), 20), 0);
    EXPECT_EQ(content.createAudioSourceContentReader(host.content_ref(), host.session.audio_source_host_ref(), 20,
                                                     nullptr),
              nullptr);
}

TEST(AraHostContentAccess, ReadersKeepTheRevisionTheyWereCreatedFrom) {
    InstalledHostSession host;
    const auto& content = host.content();
    const auto own = host.session.musical_context_host_ref();
    const ara::ARAContentTimeRange range{0.0, 1.0}; // ignored: the whole list is served
    auto* tempo = content.createMusicalContextContentReader(host.content_ref(), own, 20, &range);
    auto* bars = content.createMusicalContextContentReader(host.content_ref(), own, 21, nullptr);
    ASSERT_NE(tempo, nullptr);
    ASSERT_NE(bars, nullptr);

    const MusicalContextRevision next(9);
    // Replaced while two readers are open. They must go on serving revision 1, or a plug-in could
    // see the list change or vanish halfway through reading it.
    ASSERT_TRUE(shim::replace_musical_context(host.session, &next.content));
    EXPECT_EQ(tempo_revision(tempo_of(host, tempo)), 1);
    EXPECT_EQ(bar_revision(bars_of(host, bars)), 1);
    // All three entries arrive although the reader was created with a time range, so the range did
    // not cut the list.
    EXPECT_EQ(tempo_of(host, tempo).size(), 3u);
    auto* fresh = content.createMusicalContextContentReader(host.content_ref(), own, 20, nullptr);
    EXPECT_EQ(tempo_revision(tempo_of(host, fresh)), 9);

    // The valid indices are 0 to 2, so 3 is the first one past the end.
    for (const ara::ARAInt32 index : {-1, 3, 1000}) {
        EXPECT_EQ(content.getContentReaderDataForEvent(host.content_ref(), tempo, index), nullptr) << index;
    }
    InstalledHostSession other;
    // A reader belongs to the controller that made it; through another one it looks empty, with no
    // events and no data.
    EXPECT_EQ(content.getContentReaderEventCount(other.content_ref(), tempo), 0);
    EXPECT_EQ(content.getContentReaderDataForEvent(other.content_ref(), tempo, 0), nullptr);
    EXPECT_EQ(content.getContentReaderEventCount(host.content_ref(), nullptr), 0);

    // Two of these were opened on the replaced revision; their storage must last until this point.
    for (auto* reader : {tempo, bars, fresh}) content.destroyContentReader(host.content_ref(), reader);
    content.destroyContentReader(host.content_ref(), nullptr);
}

TEST(AraHostContentAccess, ValidatesEveryRevisionBeforeKeepingIt) {
    struct Case {
        const char* what;
        // The edits reach the validator in two ways: through the content record itself, or through
        // the tempo and bar lists that the record points to.
        std::function<void(MusicalContextRevision&)> edit;
        bool valid;
    };
    // These are const and not constexpr, so the lambdas that use them have to capture them.
    const double kNan = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    // The rows with 4,097 entries raise the count but not the list behind it, so the count must be
    // refused before any entry is read. Positions must start at 0 and rise strictly: equal
    // neighbours are refused, and so are NaN and infinity.
    const Case cases[] = {
        {"as made", [](MusicalContextRevision&) {}, true},
        {"a short record", [](MusicalContextRevision& r) { r.content.struct_size = 47; }, false},
        {"one tempo entry", [](MusicalContextRevision& r) { r.content.tempo_entry_count = 1; }, false},
        {"no tempo entries", [](MusicalContextRevision& r) { r.content.tempo_entries = nullptr; }, false},
        {"4,097 tempo entries", [](MusicalContextRevision& r) { r.content.tempo_entry_count = 4'097; }, false},
        {"first entry not at time 0", [](MusicalContextRevision& r) { r.tempo[0].time_position = 0.5; }, false},
        {"first entry not at quarter 0", [](MusicalContextRevision& r) { r.tempo[0].quarter_position = -1.0; },
         false},
        {"second entry at the same time", [](MusicalContextRevision& r) { r.tempo[1].time_position = 0.0; }, false},
        {"second entry at the same quarter", [](MusicalContextRevision& r) { r.tempo[1].quarter_position = 0.0; },
         false},
        {"a time going back", [&](MusicalContextRevision& r) { r.tempo[2].time_position = 0.5; }, false},
        {"a NaN time", [&](MusicalContextRevision& r) { r.tempo[2].time_position = kNan; }, false},
        {"an infinite quarter", [&](MusicalContextRevision& r) { r.tempo[2].quarter_position = kInf; }, false},
        {"no bar signatures", [](MusicalContextRevision& r) { r.content.bar_signature_count = 0; }, false},
        {"null bar signatures", [](MusicalContextRevision& r) { r.content.bar_signatures = nullptr; }, false},
        {"4,097 bar signatures", [](MusicalContextRevision& r) { r.content.bar_signature_count = 4'097; }, false},
        {"first bar at 0.5", [](MusicalContextRevision& r) { r.bars[0].position = 0.5; }, false},
        {"numerator 0", [](MusicalContextRevision& r) { r.bars[1].numerator = 0; }, false},
        {"denominator 0", [](MusicalContextRevision& r) { r.bars[0].denominator = 0; }, false},
        {"bars at one position", [](MusicalContextRevision& r) { r.bars[1].position = 0.0; }, false},
        {"a NaN bar position", [&](MusicalContextRevision& r) { r.bars[1].position = kNan; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MusicalContextRevision revision(8); // 3 tempo entries, 4 bars
        c.edit(revision);
        // The same content is judged directly and again through the replacement below, so a change
        // that skips the check on either path shows up.
        EXPECT_EQ(shim::validateMusicalContextContent(&revision.content), c.valid);
        // A new session starts with revision 1, which differs from the 8 offered here, so the
        // installed number tells whether the replacement took place.
        InstalledHostSession host;
        EXPECT_EQ(shim::replace_musical_context(host.session, &revision.content), c.valid);
        // A refused revision leaves the one before in place.
        EXPECT_EQ(installed_revision(host.session), c.valid ? 8u : 1u);
    }
    EXPECT_FALSE(shim::validateMusicalContextContent(nullptr));
    EXPECT_EQ(shim::buildMusicalContextStorage(nullptr), nullptr);

    MusicalContextRevision full(4'095); // 4,096 quarters per entry; lists at their edges below
    // 4,096 is the largest count accepted, one below the refused 4,097. Tempo times and quarters
    // start at 0 and rise strictly, as do the bar positions, so nothing but the count is put to
    // the test.
    full.tempo.resize(4'096);
    for (std::size_t i = 0; i < full.tempo.size(); ++i) full.tempo[i] = {static_cast<double>(i), 2.0 * i};
    full.bars.resize(4'096);
    for (std::size_t i = 0; i < full.bars.size(); ++i) full.bars[i] = {3, 4, 3.0 * i};
    // Resizing may have moved both lists, so the pointers must be set again together with the
    // counts; the old ones could point at freed memory.
    full.content.tempo_entries = full.tempo.data();
    full.content.tempo_entry_count = 4'096;
    full.content.bar_signatures = full.bars.data();
    full.content.bar_signature_count = 4'096;
    const auto storage = shim::buildMusicalContextStorage(&full.content);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->tempo_entries.size(), 4'096u);
    // The last bar lies at 3 * 4,095 = 12,285, which shows that the list was kept to its end.
    EXPECT_EQ(storage->bar_signatures.back().position, 3.0 * 4'095);
    EXPECT_TRUE(storage->valid);
}

TEST(AraHostPlayback, ForwardsEachRequestAsItsKindAndValues) {
    PlaybackRecorder recorder;
    // The recorder goes in as the context pointer next to a plain function, which is how the
    // callback finds its object again.
    InstalledHostSession host(&recorder, &PlaybackRecorder::record);
    const auto& playback = host.playback();
    // On a 64-bit build this is 8 bytes for the size field plus 8 for each of the five request
    // functions called below.
    EXPECT_EQ(playback.structSize, 48u);
    playback.requestStartPlayback(host.playback_ref());
    playback.requestSetPlaybackPosition(host.playback_ref(), 1.5);
    playback.requestSetCycleRange(host.playback_ref(), 2.0, 3.5);
    // Any non-zero flag means true: the 2 must arrive as 1.0, not as 2.0.
    playback.requestEnableCycle(host.playback_ref(), 2);
    playback.requestEnableCycle(host.playback_ref(), 0);
    playback.requestStopPlayback(host.playback_ref());
    using Request = PlaybackRecorder::Request;
    // The first number is the kind: 0 start, 1 stop, 2 position, 3 cycle range, 4 cycle on or off.
    // Stop was called last, so its 1 closes the list. Values that a request does not use arrive as
    // 0.0.
    EXPECT_THAT(recorder.requests(), ElementsAre(Request{0, 0.0, 0.0}, Request{2, 1.5, 0.0}, Request{3, 2.0, 3.5},
                                                 Request{4, 1.0, 0.0}, Request{4, 0.0, 0.0}, Request{1, 0.0, 0.0}));

    // Without a callback nothing is forwarded.
    InstalledHostSession silent(&recorder, nullptr);
    silent.playback().requestStartPlayback(silent.playback_ref());
    // The silent session was given the same recorder, so anything it forwarded would appear here
    // as a seventh request.
    EXPECT_EQ(recorder.requests().size(), 6u);
}

} // namespace
