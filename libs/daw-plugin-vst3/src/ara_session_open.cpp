// Opening an ARA session: the shim's open, then the factory's archive
// metadata copied out of the shim's spans under one budget and validated. A
// session whose metadata fails keeps its shim session under placeholder
// metadata, so that it can still be torn down.

#include "daw/plugin_vst3/ara/session.hpp"

#include "ara_shim_code_text.hpp"

#include "daw/core/utf8_text.hpp"

#include <string>
#include <utility>

namespace daw::plugin_vst3 {

namespace {

// The factory's archive compatibility as the shim holds it, or the first failure.
std::expected<AraFactoryArchiveCompatibility, std::string>
read_factory_archive_compatibility(const AraNativeSession& native) {
    const AraShimFunctions& shim = native.shim();
    DawPluginVst3AraFactoryArchiveMetadataV1 spans{};
    // The size and version tell the shim which layout it is filling.
    spans.struct_size = sizeof spans;
    spans.version = 1;
    if (const std::int32_t code = shim.get_factory_archive_metadata(native.get(), &spans); code != 0) {
        return std::unexpected(shim_code_text("ARA factory archive metadata query failed (code=", code));
    }
    // Checked before the loop below, which makes one shim call and may store one string per ID.
    if (spans.compatible_archive_id_count > kAraMaxCompatibleArchiveIds) {
        return std::unexpected("ARA compatible archive ID count exceeds " +
                               std::to_string(kAraMaxCompatibleArchiveIds));
    }
    // One budget for all the text: the six fields and the compatible IDs draw on it in turn, so
    // many texts of acceptable length can still be too much together.
    std::size_t budget = kAraMetadataBudgetBytes;
    AraFactoryArchiveCompatibility compatibility;
    AraArchiveMetadata& metadata = compatibility.metadata;
    // Ties each span to its destination by reference. The order of the table is also the order in
    // which the budget is spent and the first failure is found.
    struct Field {
        std::string_view label;
        const DawPluginVst3AraByteSpanV1& span;
        std::string& out;
    };
    const Field fields[] = {
        {"factory ID", spans.factory_id, metadata.factory_id},
        {"document archive ID", spans.document_archive_id, metadata.document_archive_id},
        {"plug-in name", spans.plug_in_name, metadata.plug_in_name},
        {"manufacturer name", spans.manufacturer_name, metadata.manufacturer_name},
        {"information URL", spans.information_url, metadata.information_url},
        {"plug-in version", spans.plug_in_version, metadata.plug_in_version},
    };
    for (const Field& field : fields) {
        auto copied = copy_utf8_span(field.label, field.span, budget);
        if (!copied) return std::unexpected(std::move(copied.error()));
        field.out = std::move(*copied);
    }
    // Each ID is copied before the next is requested, so no borrowed span is relied on across a
    // later query.
    for (std::uint64_t index = 0; index < spans.compatible_archive_id_count; ++index) {
        DawPluginVst3AraByteSpanV1 id{};
        if (const std::int32_t code = shim.get_compatible_archive_id(native.get(), index, &id); code != 0) {
            return std::unexpected("ARA compatible archive ID query failed (index=" + std::to_string(index) +
                                   ", code=" + std::to_string(code) + ")");
        }
        auto copied = copy_utf8_span("compatible document archive ID", id, budget);
        if (!copied) return std::unexpected(std::move(copied.error()));
        compatibility.compatible_document_archive_ids.push_back(std::move(*copied));
    }
    // So far each text was checked only by itself; this judges the compatibility record as a whole
    // before it is handed out.
    if (auto valid = compatibility.validate(); !valid) return std::unexpected(std::move(valid.error()));
    return compatibility;
}

// Stands in for the factory's metadata; the names come from the report.
AraFactoryArchiveCompatibility placeholder_compatibility(const AraVst3ProbeReport& report) {
    // The information URL and the list of compatible IDs stay empty.
    AraFactoryArchiveCompatibility compatibility;
    compatibility.metadata.factory_id = kAraUnavailableFactoryId;
    compatibility.metadata.document_archive_id = kAraUnavailableDocumentArchiveId;
    compatibility.metadata.plug_in_name = report.plug_in_name;
    compatibility.metadata.manufacturer_name = report.manufacturer_name;
    compatibility.metadata.plug_in_version = report.version;
    return compatibility;
}

} // namespace

std::expected<std::string, std::string> copy_utf8_span(std::string_view label, const DawPluginVst3AraByteSpanV1& span,
                                                       std::size_t& budget) {
    const std::string named = "ARA " + std::string(label);
    // Both limits are tested before any memory is allocated for the text.
    if (span.len > kAraMetadataTextMaxBytes) {
        return std::unexpected(named + " exceeds " + std::to_string(kAraMetadataTextMaxBytes) + " bytes");
    }
    // Compared before subtracting, since the unsigned budget would wrap around. With 100 bytes
    // left, a text of 60 leaves 40, and a following one of 50 is refused with the budget still at
    // 40.
    if (span.len > budget) {
        return std::unexpected("ARA factory archive metadata exceeds " + std::to_string(kAraMetadataBudgetBytes) +
                               " bytes");
    }
    budget -= static_cast<std::size_t>(span.len);
    // Comes before the pointer check, so an absent field with a null pointer and zero length is an
    // empty string and not an error.
    if (span.len == 0) return std::string();
    if (span.data == nullptr) return std::unexpected(named + " pointer is null");
    std::string text(reinterpret_cast<const char*>(span.data), static_cast<std::size_t>(span.len));
    // Bad bytes are an error here, whereas fixed_c_string repairs them for the report.
    if (!core::is_valid_utf8(text)) return std::unexpected(named + " is not valid UTF-8");
    return text;
}

AraSessionOpenOutcome AraUnboundSession::open_with_playback(void* component, std::shared_ptr<PlaybackMailbox> playback,
                                                            const AraShimFunctions& shim) {
    RawProbeResult raw;
    raw.record.struct_size = sizeof raw.record;
    // Stays null unless the shim hands out a session, which is how the case without one is told
    // apart below.
    DawPluginVst3AraProbeSession* native = nullptr;
    const std::int32_t code =
        shim.open_probe_session(component, &raw.record, &native, playback.get(), &enqueue_playback_request);
    // Built before the code is looked at, so a failed open still returns what the shim recorded.
    AraVst3ProbeReport report = raw.report();
    if (code != 0)
        return {ara_open::ShimFailed{std::move(report), shim_code_text("ARA VST3 probe shim failed (code=", code)}};
    // A call that succeeds without a session is an outcome of its own; there is no handle to
    // close.
    if (native == nullptr) return {ara_open::NoSession{std::move(report)}};

    // From here the handle has an owner, and each path below either passes that owner on or closes
    // the session.
    AraNativeSession owned(shim, native, std::move(playback));
    auto compatibility = read_factory_archive_compatibility(owned);
    if (!compatibility) {
        // The placeholder takes its names from the report, so it has to be built before the report
        // is moved into the outcome.
        AraUnboundSession session(placeholder_compatibility(report), std::move(owned));
        return {ara_open::MetadataUnavailable{std::move(session), std::move(report), std::move(compatibility.error())}};
    }
    // Copies the metadata into the report before the next line moves it into the session.
    report.use_factory_metadata(compatibility->metadata);
    return {ara_open::Opened{AraUnboundSession(std::move(*compatibility), std::move(owned)), std::move(report)}};
}

} // namespace daw::plugin_vst3
