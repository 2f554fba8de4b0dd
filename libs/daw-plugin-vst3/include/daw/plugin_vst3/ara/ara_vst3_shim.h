/* The ARA shim's flat interface: the only door to an ARA 2 plug-in. One probe
 * session drives the private one-clip document of one ARA-capable VST3 effect
 * (the companion). Every session function runs on the main thread under the
 * companion module's operation lock; the plug-in may call the host tables from
 * its own threads. Functions return a signed 32-bit code and never throw:
 * negative codes are argument or state errors, positive codes outcomes. Usable
 * from C and C++; every size and offset below is part of the interface. */
#ifndef DAW_PLUGIN_VST3_ARA_VST3_SHIM_H
#define DAW_PLUGIN_VST3_ARA_VST3_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DAW_ARA_SHIM_NOEXCEPT noexcept
#define DAW_ARA_SHIM_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
#else
#define DAW_ARA_SHIM_NOEXCEPT
#define DAW_ARA_SHIM_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* A borrowed byte range; `data` may be null only when `len` is 0. */
typedef struct DawPluginVst3AraByteSpanV1 {
    const uint8_t* data;
    uint64_t len;
} DawPluginVst3AraByteSpanV1;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraByteSpanV1) == 16, "byte span");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraByteSpanV1, len) == 8, "byte span length");

/* Probe statuses. */
enum {
    DAW_PLUGIN_VST3_ARA_STATUS_INVALID_ARGUMENT = 0,
    DAW_PLUGIN_VST3_ARA_STATUS_NOT_SUPPORTED = 1,
    DAW_PLUGIN_VST3_ARA_STATUS_UNSUPPORTED_API_GENERATION = 2,
    DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY = 3,
    DAW_PLUGIN_VST3_ARA_STATUS_DOCUMENT_CONTROLLER_FAILED = 4,
    DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND = 5,
    DAW_PLUGIN_VST3_ARA_STATUS_BOUND = 6,
    DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED = 7,
    DAW_PLUGIN_VST3_ARA_STATUS_INVALID_ROLES = 8,
    DAW_PLUGIN_VST3_ARA_STATUS_ALREADY_BOUND = 9
};

/* Report flags. */
enum {
    DAW_PLUGIN_VST3_ARA_FLAG_ENTRY_POINT = 1,
    DAW_PLUGIN_VST3_ARA_FLAG_ENTRY_POINT2 = 2,
    DAW_PLUGIN_VST3_ARA_FLAG_FACTORY_RUNTIME_RETAINED = 4,
    DAW_PLUGIN_VST3_ARA_FLAG_DOCUMENT_CONTROLLER_READY = 8,
    DAW_PLUGIN_VST3_ARA_FLAG_BOUND = 16
};

/* ARA plug-in instance roles. */
enum {
    DAW_PLUGIN_VST3_ARA_ROLE_PLAYBACK_RENDERER = 1,
    DAW_PLUGIN_VST3_ARA_ROLE_EDITOR_RENDERER = 2,
    DAW_PLUGIN_VST3_ARA_ROLE_EDITOR_VIEW = 4
};

/* Filled by open and bind; reset to {484, 0, zeros} before any check. The
 * texts are NUL-terminated and cut to their field. */
typedef struct DawPluginVst3AraProbeReport {
    uint32_t struct_size;
    int32_t status;
    int32_t lowest_api_generation;
    int32_t highest_api_generation;
    int32_t api_generation;
    uint32_t flags;
    uint32_t known_roles;
    uint32_t assigned_roles;
    uint32_t bind_attempts;
    char factory_id[128];
    char plug_in_name[128];
    char manufacturer_name[128];
    char version[64];
} DawPluginVst3AraProbeReport;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraProbeReport) == 484, "probe report");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraProbeReport, api_generation) == 16, "report generation");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraProbeReport, bind_attempts) == 32, "report bind attempts");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraProbeReport, factory_id) == 36, "report factory id");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraProbeReport, plug_in_name) == 164, "report plug-in name");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraProbeReport, manufacturer_name) == 292, "report manufacturer");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraProbeReport, version) == 420, "report version");

/* The layout of an ARA tempo entry: seconds, then quarter notes. */
typedef struct DawPluginVst3AraTempoEntry {
    double time_position;
    double quarter_position;
} DawPluginVst3AraTempoEntry;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraTempoEntry) == 16, "tempo entry");

/* The layout of an ARA bar signature; `position` in quarter notes. */
typedef struct DawPluginVst3AraBarSignature {
    int32_t numerator;
    int32_t denominator;
    double position;
} DawPluginVst3AraBarSignature;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraBarSignature) == 16, "bar signature");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBarSignature, position) == 8, "bar signature position");

/* One revision of the musical context: 2 to 4096 tempo entries starting at
 * (0, 0), 1 to 4096 bar signatures starting at quarter 0, each list strictly
 * increasing. */
typedef struct DawPluginVst3AraMusicalContextContent {
    uint32_t struct_size;
    uint32_t reserved0;
    uint64_t revision;
    uint32_t tempo_entry_count;
    uint32_t reserved1;
    const DawPluginVst3AraTempoEntry* tempo_entries;
    uint32_t bar_signature_count;
    uint32_t reserved2;
    const DawPluginVst3AraBarSignature* bar_signatures;
} DawPluginVst3AraMusicalContextContent;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraMusicalContextContent) == 48, "musical context");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraMusicalContextContent, revision) == 8, "context revision");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraMusicalContextContent, tempo_entry_count) == 16, "tempo count");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraMusicalContextContent, tempo_entries) == 24, "tempo entries");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraMusicalContextContent, bar_signature_count) == 32, "bar count");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraMusicalContextContent, bar_signatures) == 40, "bar signatures");

/* The one-clip document to install. The caller keeps the channel arrays alive
 * and unchanged until the session is torn down. */
typedef struct DawPluginVst3AraBridgeModel {
    uint32_t struct_size;
    uint32_t reserved0;
    const char* document_name;
    const char* musical_context_name;
    const char* region_sequence_name;
    const char* audio_source_name;
    const char* audio_source_persistent_id;
    const char* audio_modification_name;
    const char* audio_modification_persistent_id;
    const char* playback_region_name;
    double sample_rate;
    double start_in_playback_seconds;
    double duration_seconds;
    int64_t sample_count;
    int32_t channel_count;
    uint32_t reserved1;
    const float* const* channels;
    const DawPluginVst3AraMusicalContextContent* musical_context;
} DawPluginVst3AraBridgeModel;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraBridgeModel) == 128, "bridge model");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, document_name) == 8, "model document name");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, playback_region_name) == 64, "model region name");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, sample_rate) == 72, "model sample rate");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, duration_seconds) == 88, "model duration");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, sample_count) == 96, "model sample count");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, channel_count) == 104, "model channel count");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, channels) == 112, "model channels");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraBridgeModel, musical_context) == 120, "model musical context");

/* The factory's archive metadata; the caller sets `struct_size` (at least 112)
 * and `version` (1). The spans stay valid until the session is closed. */
typedef struct DawPluginVst3AraFactoryArchiveMetadataV1 {
    uint32_t struct_size;
    uint32_t version;
    DawPluginVst3AraByteSpanV1 factory_id;
    DawPluginVst3AraByteSpanV1 document_archive_id;
    DawPluginVst3AraByteSpanV1 plug_in_name;
    DawPluginVst3AraByteSpanV1 manufacturer_name;
    DawPluginVst3AraByteSpanV1 information_url;
    DawPluginVst3AraByteSpanV1 plug_in_version;
    uint64_t compatible_archive_id_count;
} DawPluginVst3AraFactoryArchiveMetadataV1;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraFactoryArchiveMetadataV1) == 112, "archive metadata");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraFactoryArchiveMetadataV1, factory_id) == 8, "metadata factory");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraFactoryArchiveMetadataV1, plug_in_version) == 88, "metadata ver");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraFactoryArchiveMetadataV1, compatible_archive_id_count) == 104,
                           "metadata compatible count");

/* A stored archive to restore; `struct_size` at least 64, `version` 1. */
typedef struct DawPluginVst3AraArchiveRestoreRequestV1 {
    uint32_t struct_size;
    uint32_t version;
    uint64_t max_archive_bytes;
    DawPluginVst3AraByteSpanV1 factory_id;
    DawPluginVst3AraByteSpanV1 archive_id;
    DawPluginVst3AraByteSpanV1 archive;
} DawPluginVst3AraArchiveRestoreRequestV1;
DAW_ARA_SHIM_STATIC_ASSERT(sizeof(DawPluginVst3AraArchiveRestoreRequestV1) == 64, "restore request");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraArchiveRestoreRequestV1, max_archive_bytes) == 8, "restore max");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraArchiveRestoreRequestV1, factory_id) == 16, "restore factory");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraArchiveRestoreRequestV1, archive_id) == 32, "restore archive id");
DAW_ARA_SHIM_STATIC_ASSERT(offsetof(DawPluginVst3AraArchiveRestoreRequestV1, archive) == 48, "restore archive");

/* A session and a stored archive, owned by the shim. */
typedef struct DawPluginVst3AraProbeSession DawPluginVst3AraProbeSession;
typedef struct DawPluginVst3AraArchiveResultV1 DawPluginVst3AraArchiveResultV1;

/* Playback request kinds handed to the callback. */
enum {
    DAW_PLUGIN_VST3_ARA_REQUEST_START_PLAYBACK = 0,
    DAW_PLUGIN_VST3_ARA_REQUEST_STOP_PLAYBACK = 1,
    DAW_PLUGIN_VST3_ARA_REQUEST_SET_PLAYBACK_POSITION = 2,
    DAW_PLUGIN_VST3_ARA_REQUEST_SET_CYCLE_RANGE = 3,
    DAW_PLUGIN_VST3_ARA_REQUEST_ENABLE_CYCLE = 4
};

/* Called from any plug-in thread with (context, kind, first, second); must
 * neither block nor throw. */
typedef void (*DawPluginVst3AraPlaybackRequestFn)(void* context, int32_t kind, double first, double second);

/* Opening, binding and the factory's metadata. `component` is the
 * companion's VST3 component (any interface of it). */
int32_t daw_plugin_vst3_ara_open_probe_session(void* component, DawPluginVst3AraProbeReport* report,
                                               DawPluginVst3AraProbeSession** out_session, void* context,
                                               DawPluginVst3AraPlaybackRequestFn callback) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_bind_probe_session(DawPluginVst3AraProbeSession* session, uint32_t known_roles,
                                               uint32_t assigned_roles,
                                               DawPluginVst3AraProbeReport* report) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_get_factory_archive_metadata_v1(
    DawPluginVst3AraProbeSession* session, DawPluginVst3AraFactoryArchiveMetadataV1* metadata) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_get_compatible_archive_id_v1(DawPluginVst3AraProbeSession* session, uint64_t index,
                                                         DawPluginVst3AraByteSpanV1* out_id) DAW_ARA_SHIM_NOEXCEPT;

/* The document: install, restore, assign, musical-context updates, stores. */
int32_t daw_plugin_vst3_ara_install_bridge_model(DawPluginVst3AraProbeSession* session,
                                                 const DawPluginVst3AraBridgeModel* model) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_restore_archive_v1(
    DawPluginVst3AraProbeSession* session, const DawPluginVst3AraArchiveRestoreRequestV1* request) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_assign_bridge_model(DawPluginVst3AraProbeSession* session) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_update_musical_context(
    DawPluginVst3AraProbeSession* session, const DawPluginVst3AraMusicalContextContent* content) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_store_archive_v1(DawPluginVst3AraProbeSession* session, uint64_t max_archive_bytes,
                                             DawPluginVst3AraArchiveResultV1** out_result) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_archive_result_view_v1(const DawPluginVst3AraArchiveResultV1* result,
                                                   DawPluginVst3AraByteSpanV1* out_bytes) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_destroy_archive_result_v1(DawPluginVst3AraArchiveResultV1* result) DAW_ARA_SHIM_NOEXCEPT;

/* Teardown in three phases, the companion destroyed between the second and
 * the third, then close; close refuses (1) until all three ran, and a refused
 * session stays allocated for the caller to quarantine. */
int32_t daw_plugin_vst3_ara_prepare_companion_destroy(DawPluginVst3AraProbeSession* session) DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_destroy_document_controller_before_companion(DawPluginVst3AraProbeSession* session)
    DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_release_companion_entry_points(DawPluginVst3AraProbeSession* session)
    DAW_ARA_SHIM_NOEXCEPT;
int32_t daw_plugin_vst3_ara_close_probe_session(DawPluginVst3AraProbeSession* session) DAW_ARA_SHIM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#undef DAW_ARA_SHIM_STATIC_ASSERT
#undef DAW_ARA_SHIM_NOEXCEPT

#endif
