#pragma once
// Test support for the ARA shim's document operations: the record of a
// one-clip bridge model over a two-channel ramp, a session of the fake ARA
// plug-in opened with it installed and bound, archive stores read out of the
// shim's result, restore requests, and the fake's own document form.

#include "ara_fake.hpp"
#include "ara_host_session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace daw::plugin_vst3::testing {

// The model of a 0.1 s clip at 48 kHz placed at 1.5 s: channel 0 holds the
// ramp i / 4800, channel 1 its negation; musical context revision 1.
struct BridgeModelRecord {
    static constexpr std::int64_t kFrames = 4800;
    static constexpr double kRate = 48000.0;

    static float ramp(std::int64_t i) { return static_cast<float>(i) / static_cast<float>(kFrames); }

    BridgeModelRecord() : context(1), left(kFrames), right(kFrames) {
        for (std::int64_t i = 0; i < kFrames; ++i) {
            left[static_cast<std::size_t>(i)] = ramp(i);
            right[static_cast<std::size_t>(i)] = -ramp(i);
        }
        channels[0] = left.data();
        channels[1] = right.data();
        model.struct_size = sizeof model;
        model.document_name = "Bridge Document";
        model.musical_context_name = "Song";
        model.region_sequence_name = "Lane";
        model.audio_source_name = "Clip Audio";
        model.audio_source_persistent_id = "clip-source-1";
        model.audio_modification_name = "Clip Edit";
        model.audio_modification_persistent_id = "clip-modification-1";
        model.playback_region_name = "Clip Region";
        model.sample_rate = kRate;
        model.start_in_playback_seconds = 1.5;
        model.duration_seconds = static_cast<double>(kFrames) / kRate;
        model.sample_count = kFrames;
        model.channel_count = 2;
        model.channels = channels;
        model.musical_context = &context.content;
    }
    BridgeModelRecord(const BridgeModelRecord&) = delete;
    BridgeModelRecord& operator=(const BridgeModelRecord&) = delete;

    MusicalContextRevision context;
    std::vector<float> left;
    std::vector<float> right;
    const float* channels[2] = {};
    DawPluginVst3AraBridgeModel model{};
};

// What a store gave: its code and the bytes of the result it handed out.
struct StoredBytes {
    std::int32_t code = 0;
    std::string bytes;
};

inline StoredBytes store_bytes(DawPluginVst3AraProbeSession* session, std::uint64_t max_archive_bytes) {
    DawPluginVst3AraArchiveResultV1* result = reinterpret_cast<DawPluginVst3AraArchiveResultV1*>(&max_archive_bytes);
    StoredBytes stored;
    stored.code = daw_plugin_vst3_ara_store_archive_v1(session, max_archive_bytes, &result);
    if (stored.code != 7) {
        EXPECT_EQ(result, nullptr) << "a failed store hands out no result";
        return stored;
    }
    DawPluginVst3AraByteSpanV1 span{};
    EXPECT_EQ(daw_plugin_vst3_ara_archive_result_view_v1(result, &span), 0);
    stored.bytes.assign(reinterpret_cast<const char*>(span.data), span.len);
    EXPECT_EQ(daw_plugin_vst3_ara_destroy_archive_result_v1(result), 0);
    return stored;
}

// The fake's document: "DTPARA1", the revision (u64 little-endian), the bytes.
inline std::string fake_document(std::uint64_t revision, std::string_view bytes) {
    std::string document = DTP_ARA_DOCUMENT_MAGIC;
    for (int i = 0; i < 8; ++i) document.push_back(static_cast<char>(revision >> (8 * i)));
    document.append(bytes);
    return document;
}

// A restore request over owned texts, for the fake's factory by default.
struct RestoreRequest {
    std::string factory_id = DTP_ARA_FACTORY_ID;
    std::string archive_id = DTP_ARA_DOCUMENT_ARCHIVE_ID;
    std::string archive;
    std::uint64_t max_archive_bytes = 67'108'864;

    [[nodiscard]] DawPluginVst3AraArchiveRestoreRequestV1 record() const {
        DawPluginVst3AraArchiveRestoreRequestV1 request{};
        request.struct_size = sizeof request;
        request.version = 1;
        request.max_archive_bytes = max_archive_bytes;
        request.factory_id = span(factory_id);
        request.archive_id = span(archive_id);
        request.archive = span(archive);
        return request;
    }
    static DawPluginVst3AraByteSpanV1 span(const std::string& text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
};

// A session of `ara`'s companion with the bridge model installed and, unless
// `assigned_roles` is 0, bound with all roles known and `assigned_roles`.
struct BridgeDocument {
    explicit BridgeDocument(const AraCompanion& ara, std::uint32_t assigned_roles = 7)
        : opened(open_probe(ara.component(), recorder)) {
        EXPECT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
        EXPECT_EQ(install(), 0);
        if (assigned_roles != 0) {
            EXPECT_EQ(bind(7, assigned_roles), DAW_PLUGIN_VST3_ARA_STATUS_BOUND);
        }
    }

    [[nodiscard]] DawPluginVst3AraProbeSession* get() const { return opened.session.get(); }
    [[nodiscard]] ara_shim::ProbeSession& inside() const { return *ara_shim::session_of(get()); }

    std::int32_t install() const { return daw_plugin_vst3_ara_install_bridge_model(get(), &model.model); }
    std::int32_t bind(std::uint32_t known, std::uint32_t assigned) const {
        DawPluginVst3AraProbeReport report{};
        EXPECT_EQ(daw_plugin_vst3_ara_bind_probe_session(get(), known, assigned, &report), 0);
        return report.status;
    }
    std::int32_t assign() const { return daw_plugin_vst3_ara_assign_bridge_model(get()); }
    std::int32_t update(const MusicalContextRevision& next) const {
        return daw_plugin_vst3_ara_update_musical_context(get(), &next.content);
    }
    std::int32_t restore(const RestoreRequest& request) const {
        const auto record = request.record();
        return daw_plugin_vst3_ara_restore_archive_v1(get(), &record);
    }
    [[nodiscard]] StoredBytes store(std::uint64_t max_archive_bytes = 67'108'864) const {
        return store_bytes(get(), max_archive_bytes);
    }
    std::int32_t phase1() const { return daw_plugin_vst3_ara_prepare_companion_destroy(get()); }

    PlaybackRecorder recorder;
    BridgeModelRecord model; // outlives the session, which points into it
    OpenedProbe opened;
};

} // namespace daw::plugin_vst3::testing
