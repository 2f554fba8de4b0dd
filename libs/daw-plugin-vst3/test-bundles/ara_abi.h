/* The ARA 2 binary interface as the fake ARA plug-in sees it: plain C structs
 * and function-pointer tables packed to 4 bytes, written apart from the
 * host's C++ declarations so that a layout mistake on one side shows up as a
 * failing call instead of being mirrored. Only what the fake offers or calls
 * is spelled out; other table slots are placeholders of pointer width. */
#ifndef DAW_VST3_TEST_ARA_ABI_H
#define DAW_VST3_TEST_ARA_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C++ and C spell the keyword differently, and this header compiles as either. A failed layout
   check stops the build, before a wrong offset can reach a call. */
#define ARA_ABI_ASSERT static_assert
#else
#define ARA_ABI_ASSERT _Static_assert
#endif

/* A C bool is usually one byte, which would move the fields behind it in the structs below and
   leave the upper bytes of a returned value undefined. */
typedef int32_t ara_bool; /* ARA's booleans are 32-bit integers; any non-zero value is true */
ARA_ABI_ASSERT(sizeof(ara_bool) == 4, "ara_bool");
/* Unused table entries still need this type, because a slot's position is its meaning: dropping
   one would shift the functions after it by 8 bytes. */
typedef void (*ara_slot)(void); /* a function the fake neither offers nor calls */

/* IPlugInEntryPoint {12814E54-A1CE4076-82B96813-16950BD6} and
 * IPlugInEntryPoint2 {CD9A5913-C9EB46D7-96CA53AD-D1DB89F5}, in memory order. */
static const uint8_t IID_ARA_ENTRY_POINT[16] = {0x12, 0x81, 0x4E, 0x54, 0xA1, 0xCE, 0x40, 0x76,
                                                0x82, 0xB9, 0x68, 0x13, 0x16, 0x95, 0x0B, 0xD6};
/* The second interface has its own ID because its bind call takes role arguments; a query has to
   match all 16 bytes of one of the two. */
static const uint8_t IID_ARA_ENTRY_POINT2[16] = {0xCD, 0x9A, 0x59, 0x13, 0xC9, 0xEB, 0x46, 0xD7,
                                                 0x96, 0xCA, 0x53, 0xAD, 0xD1, 0xDB, 0x89, 0xF5};

#pragma pack(push, 4)

/* One point of the tempo map, tying a time in seconds to a position in quarter notes. The tempo
   between two points follows from their distance: 2 quarters over 1 second is 120 BPM. */
typedef struct AraTempoEntry {
    double time_seconds;
    double quarters;
} AraTempoEntry;
ARA_ABI_ASSERT(sizeof(AraTempoEntry) == 16, "AraTempoEntry");

/* A time signature and the quarter-note position where it starts. It has the same 16-byte size as
   AraTempoEntry, which lets read_content in ara_document.c copy both kinds with one routine. */
typedef struct AraBarSignature {
    int32_t numerator;
    int32_t denominator;
    double quarters;
} AraBarSignature;
ARA_ABI_ASSERT(sizeof(AraBarSignature) == 16, "AraBarSignature");

/* Holds a start and a length, not a start and an end: 2.0 with 3.0 reaches to 5.0. Where a call
   takes a pointer to a range, NULL stands for no restriction. */
typedef struct AraTimeRange {
    double start;
    double duration;
} AraTimeRange;

/* Like most structs here it begins with its own size, which in ARA tells the receiver how many of
   the trailing fields the sender knows. New fields can therefore be appended without breaking
   older readers. */
typedef struct AraInterfaceConfiguration {
    size_t struct_size;
    int32_t desired_api_generation;
    void* const* assert_function_address; /* the host's cell holding its assert function */
} AraInterfaceConfiguration;
/* The packing shows here: 8 + 4 + 8 bytes make 20, with the pointer at offset 12. Natural
   alignment on a 64-bit target would pad the pointer to 16 and the struct to 24. The asserted
   sizes in this header assume 8-byte pointers and size_t. */
ARA_ABI_ASSERT(sizeof(AraInterfaceConfiguration) == 20, "AraInterfaceConfiguration");
ARA_ABI_ASSERT(offsetof(AraInterfaceConfiguration, assert_function_address) == 12, "assert address");

typedef struct AraDocumentProperties {
    size_t struct_size;
    const char* name;
} AraDocumentProperties;
ARA_ABI_ASSERT(sizeof(AraDocumentProperties) == 16, "AraDocumentProperties");

/* The 4-byte order index puts the colour pointer at offset 20, not 24, giving 28 bytes in all. The
   colour is optional and may be NULL. */
typedef struct AraMusicalContextProperties {
    size_t struct_size;
    const char* name;
    int32_t order_index;
    const void* color;
} AraMusicalContextProperties;
ARA_ABI_ASSERT(sizeof(AraMusicalContextProperties) == 28, "AraMusicalContextProperties");

typedef struct AraRegionSequenceProperties {
    size_t struct_size;
    const char* name;
    int32_t order_index;
    /* The reference that createMusicalContext returned to the host, not the host's own reference.
       The fake looks it up among its objects and logs whether it is known. */
    void* musical_context;
    const void* color;
} AraRegionSequenceProperties;
ARA_ABI_ASSERT(sizeof(AraRegionSequenceProperties) == 36, "AraRegionSequenceProperties");

/* Three 32-bit fields sit between the sample rate and the last pointer, so that pointer lands at
   offset 52 and the struct ends at 60. The two offset checks pin the middle of that run, where two
   swapped 32-bit fields would leave the total size unchanged. */
typedef struct AraAudioSourceProperties {
    size_t struct_size;
    const char* name;
    /* Identifies the source across sessions, unlike the object references, which are plain
       addresses valid for one run. */
    const char* persistent_id;
    int64_t sample_count;
    double sample_rate;
    int32_t channel_count;
    ara_bool merits_64_bit_samples;
    int32_t channel_arrangement_data_type;
    const void* channel_arrangement;
} AraAudioSourceProperties;
ARA_ABI_ASSERT(sizeof(AraAudioSourceProperties) == 60, "AraAudioSourceProperties");
ARA_ABI_ASSERT(offsetof(AraAudioSourceProperties, merits_64_bit_samples) == 44, "merits 64-bit samples");
ARA_ABI_ASSERT(offsetof(AraAudioSourceProperties, channel_arrangement_data_type) == 48, "arrangement type");

typedef struct AraAudioModificationProperties {
    size_t struct_size;
    const char* name;
    const char* persistent_id;
} AraAudioModificationProperties;
ARA_ABI_ASSERT(sizeof(AraAudioModificationProperties) == 24, "AraAudioModificationProperties");

/* Maps a stretch of an audio modification onto a stretch of playback time. Start and duration are
   given separately for each side, so the two lengths can differ. */
typedef struct AraPlaybackRegionProperties {
    size_t struct_size;
    int32_t transformation_flags;
    double start_in_modification;
    double duration_in_modification;
    double start_in_playback;
    double duration_in_playback;
    void* musical_context;
    void* region_sequence;
    const char* name;
    const void* color;
} AraPlaybackRegionProperties;
ARA_ABI_ASSERT(sizeof(AraPlaybackRegionProperties) == 76, "AraPlaybackRegionProperties");
/* The size, the 4-byte flags and four doubles come first: 8 + 4 + 32 = 44. A pointer at 48 would
   mean that the packing had been lost. */
ARA_ABI_ASSERT(offsetof(AraPlaybackRegionProperties, musical_context) == 44, "region context");

/* Two counted arrays of plug-in object references followed by an optional time range. Each count
   belongs to the pointer directly after it. */
typedef struct AraViewSelection {
    size_t struct_size;
    size_t playback_region_count;
    void* const* playback_regions;
    size_t region_sequence_count;
    void* const* region_sequences;
    const AraTimeRange* time_range;
} AraViewSelection;
ARA_ABI_ASSERT(sizeof(AraViewSelection) == 48, "AraViewSelection");

/* ------------------------------------------------ tables the host hands over */

typedef struct AraAudioAccessTable {
    /* Covers the whole table, this field included: three functions and the size give 4 * 8 = 32
       bytes. */
    size_t struct_size;
    /* The returned reader is passed to the two calls below and has to be given back through
       destroy_audio_reader. NULL means the host refused. */
    void* (*create_audio_reader_for_source)(void* host, void* audio_source_host, ara_bool use_64_bit);
    /* buffers holds one pointer per channel, each with room for count samples, in the sample width
       chosen when the reader was created. The result is zero when the read is refused. */
    ara_bool (*read_audio_samples)(void* host, void* reader, int64_t position, int64_t count, void* const* buffers);
    void (*destroy_audio_reader)(void* host, void* reader);
} AraAudioAccessTable;
ARA_ABI_ASSERT(sizeof(AraAudioAccessTable) == 32, "AraAudioAccessTable");

typedef struct AraArchivingTable {
    size_t struct_size;
    /* The reader comes from the host with the restore call, so the plug-in has no function for
       creating or destroying one. */
    size_t (*get_archive_size)(void* host, void* reader);
    ara_bool (*read_bytes_from_archive)(void* host, void* reader, size_t position, size_t length, uint8_t* buffer);
    /* Takes an explicit position, so blocks may arrive in any order; the fake uses this to write
       its archive from the end to the start. */
    ara_bool (*write_bytes_to_archive)(void* host, void* writer, size_t position, size_t length,
                                       const uint8_t* buffer);
    void (*notify_archiving_progress)(void* host, float value);
    void (*notify_unarchiving_progress)(void* host, float value);
    const char* (*get_document_archive_id)(void* host, void* reader);
} AraArchivingTable;
ARA_ABI_ASSERT(sizeof(AraArchivingTable) == 56, "AraArchivingTable");

typedef struct AraContentAccessTable {
    size_t struct_size;
    /* The type argument selects the kind of content. The fake asks for 20, whose entries it treats
       as tempo points, and 21, treated as bar signatures. */
    ara_bool (*is_musical_context_content_available)(void* host, void* musical_context_host, int32_t type);
    int32_t (*get_musical_context_content_grade)(void* host, void* musical_context_host, int32_t type);
    void* (*create_musical_context_content_reader)(void* host, void* musical_context_host, int32_t type,
                                                   const AraTimeRange* range);
    ara_bool (*is_audio_source_content_available)(void* host, void* audio_source_host, int32_t type);
    int32_t (*get_audio_source_content_grade)(void* host, void* audio_source_host, int32_t type);
    void* (*create_audio_source_content_reader)(void* host, void* audio_source_host, int32_t type,
                                                const AraTimeRange* range);
    int32_t (*get_content_reader_event_count)(void* host, void* reader);
    /* The pointer belongs to the host's reader, so the entry has to be copied out before
       destroy_content_reader is called. */
    const void* (*get_content_reader_data_for_event)(void* host, void* reader, int32_t index);
    void (*destroy_content_reader)(void* host, void* reader);
} AraContentAccessTable;
ARA_ABI_ASSERT(sizeof(AraContentAccessTable) == 80, "AraContentAccessTable");

/* Requests from plug-in to host about the transport. They return nothing, so the caller cannot
   learn from the call whether the host complied. */
typedef struct AraPlaybackTable {
    size_t struct_size;
    void (*request_start_playback)(void* host);
    void (*request_stop_playback)(void* host);
    void (*request_set_playback_position)(void* host, double seconds);
    void (*request_set_cycle_range)(void* host, double start_seconds, double duration_seconds);
    void (*request_enable_cycle)(void* host, ara_bool enable);
} AraPlaybackTable;
ARA_ABI_ASSERT(sizeof(AraPlaybackTable) == 48, "AraPlaybackTable");

/* Pairs a host reference with a function table for each service; the reference is the first
   argument of the functions in the table next to it. Five pairs after the size give 8 + 5 * 16 =
   88 bytes. */
typedef struct AraHostInstance {
    size_t struct_size;
    void* audio_access_host;
    const AraAudioAccessTable* audio_access;
    void* archiving_host;
    const AraArchivingTable* archiving;
    void* content_access_host;
    const AraContentAccessTable* content_access;
    void* model_update_host;
    /* Left untyped because the fake calls nothing in it, while the pointer still has to hold its
       place before the playback pair. */
    const void* model_update;
    void* playback_host;
    const AraPlaybackTable* playback;
} AraHostInstance;
ARA_ABI_ASSERT(sizeof(AraHostInstance) == 88, "AraHostInstance");
ARA_ABI_ASSERT(offsetof(AraHostInstance, playback_host) == 72, "playback host");

/* ------------------------------------------------------ document controller */

typedef struct AraDocumentControllerTable {
    size_t struct_size;
    void (*destroy_document_controller)(void* controller);       /* slot 1 */
    ara_slot get_factory;                                        /* 2 */
    void (*begin_editing)(void* controller);                     /* 3 */
    void (*end_editing)(void* controller);                       /* 4 */
    ara_slot notify_model_updates;                               /* 5 */
    /* Arrays stand in for runs of unused functions and keep the numbering right: three entries
       here cover slots 6 to 8. */
    ara_slot ara1_archiving[3];                                  /* 6-8 */
    void (*update_document_properties)(void* controller, const AraDocumentProperties* properties); /* 9 */
    /* The host_ref in this and the other create functions is the host's handle, which the plug-in
       passes back in its callbacks. The return value is the plug-in's handle, which the host uses
       in later calls; NULL reports failure. */
    void* (*create_musical_context)(void* controller, void* host_ref, const AraMusicalContextProperties* properties);
    ara_slot update_musical_context_properties;                  /* 11 */
    void (*update_musical_context_content)(void* controller, void* musical_context, const AraTimeRange* range,
                                           int32_t flags);       /* 12 */
    void (*destroy_musical_context)(void* controller, void* musical_context); /* 13 */
    void* (*create_audio_source)(void* controller, void* host_ref, const AraAudioSourceProperties* properties);
    ara_slot update_audio_source_properties;                     /* 15 */
    ara_slot update_audio_source_content;                        /* 16 */
    void (*enable_audio_source_samples_access)(void* controller, void* audio_source, ara_bool enable); /* 17 */
    ara_slot deactivate_audio_source_for_undo_history;           /* 18 */
    void (*destroy_audio_source)(void* controller, void* audio_source); /* 19 */
    void* (*create_audio_modification)(void* controller, void* audio_source, void* host_ref,
                                       const AraAudioModificationProperties* properties); /* 20 */
    ara_slot audio_modification_others[3];                       /* 21-23 */
    void (*destroy_audio_modification)(void* controller, void* modification); /* 24 */
    void* (*create_playback_region)(void* controller, void* modification, void* host_ref,
                                    const AraPlaybackRegionProperties* properties); /* 25 */
    ara_slot update_playback_region_properties;                  /* 26 */
    void (*destroy_playback_region)(void* controller, void* region); /* 27 */
    ara_slot content_reading[14];                                /* 28-41 */
    void* (*create_region_sequence)(void* controller, void* host_ref,
                                    const AraRegionSequenceProperties* properties); /* 42 */
    ara_slot update_region_sequence_properties;                  /* 43 */
    void (*destroy_region_sequence)(void* controller, void* sequence); /* 44 */
    ara_slot get_playback_region_head_and_tail_time;             /* 45 */
    ara_bool (*restore_objects_from_archive)(void* controller, void* reader, const void* filter); /* 46 */
    ara_bool (*store_objects_to_archive)(void* controller, void* writer, const void* filter);     /* 47 */
} AraDocumentControllerTable;
ARA_ABI_ASSERT(sizeof(AraDocumentControllerTable) == 384, "AraDocumentControllerTable");
/* Checks that slot 41 ends where expected: 28 slots come before the array, so (28 + 14) * 8 = 336.
   This and the following checks fix the ends of prefixes of the table, which matter when
   struct_size announces a shorter table. */
ARA_ABI_ASSERT(offsetof(AraDocumentControllerTable, content_reading) + sizeof(ara_slot[14]) == 336,
               "the table a host accepts");
ARA_ABI_ASSERT(offsetof(AraDocumentControllerTable, destroy_region_sequence) + 8 == 360, "the graph table");
ARA_ABI_ASSERT(offsetof(AraDocumentControllerTable, restore_objects_from_archive) + 8 == 376, "restore");
ARA_ABI_ASSERT(offsetof(AraDocumentControllerTable, store_objects_to_archive) + 8 == 384, "store");

/* Couples the opaque controller reference with its functions; the host passes controller as the
   first argument of each table call. */
typedef struct AraDocumentControllerInstance {
    size_t struct_size;
    void* controller;
    const AraDocumentControllerTable* table;
} AraDocumentControllerInstance;
ARA_ABI_ASSERT(sizeof(AraDocumentControllerInstance) == 24, "AraDocumentControllerInstance");

/* ------------------------------------------------------------------ factory */

typedef struct AraFactory {
    size_t struct_size;
    int32_t lowest_api_generation;
    int32_t highest_api_generation;
    const char* factory_id;
    void (*initialize_with_configuration)(const AraInterfaceConfiguration* configuration);
    void (*uninitialize)(void);
    const char* plug_in_name;
    const char* manufacturer_name;
    const char* information_url;
    const char* version;
    const AraDocumentControllerInstance* (*create_document_controller_with_document)(
        const AraHostInstance* host, const AraDocumentProperties* properties);
    /* Names the archive format the plug-in writes. The compatible IDs further down are the other
       formats it accepts on restore, and both are checked by archive_id_known in ara_document.c. */
    const char* document_archive_id;
    size_t compatible_document_archive_id_count;
    const char* const* compatible_document_archive_ids;
    size_t analyzeable_content_type_count;
    const int32_t* analyzeable_content_types;
    int32_t supported_playback_transformation_flags;
} AraFactory;
/* The two 4-byte generations fill one 8-byte unit, so pointers fall on multiples of 8 and the last
   4-byte field ends at 124. Without packing the struct would be padded to 128. */
ARA_ABI_ASSERT(sizeof(AraFactory) == 124, "AraFactory");
ARA_ABI_ASSERT(offsetof(AraFactory, create_document_controller_with_document) == 72, "create controller");
ARA_ABI_ASSERT(offsetof(AraFactory, compatible_document_archive_ids) == 96, "compatible ids");

/* -------------------------------------------------------- plug-in extension */

typedef struct AraPlaybackRendererTable {
    size_t struct_size;
    void (*add_playback_region)(void* renderer, void* region);
    void (*remove_playback_region)(void* renderer, void* region);
} AraPlaybackRendererTable;
ARA_ABI_ASSERT(sizeof(AraPlaybackRendererTable) == 24, "AraPlaybackRendererTable");

/* Accepts whole region sequences as well as single regions, which the playback renderer table does
   not. */
typedef struct AraEditorRendererTable {
    size_t struct_size;
    void (*add_playback_region)(void* renderer, void* region);
    void (*remove_playback_region)(void* renderer, void* region);
    void (*add_region_sequence)(void* renderer, void* sequence);
    void (*remove_region_sequence)(void* renderer, void* sequence);
} AraEditorRendererTable;
ARA_ABI_ASSERT(sizeof(AraEditorRendererTable) == 40, "AraEditorRendererTable");

typedef struct AraEditorViewTable {
    size_t struct_size;
    /* The selection is passed by pointer for the call, so anything needed afterwards has to be
       copied. */
    void (*notify_selection)(void* view, const AraViewSelection* selection);
    void (*notify_hide_region_sequences)(void* view, size_t count, void* const* sequences);
} AraEditorViewTable;
ARA_ABI_ASSERT(sizeof(AraEditorViewTable) == 24, "AraEditorViewTable");

/* Three roles, each a reference with its own table, follow the ARA 1 pair. The offsets 24, 40 and
   56 are checked because swapping two pairs would leave the size at 72. */
typedef struct AraPlugInExtensionInstance {
    size_t struct_size;
    void* ara1_extension;               /* the ARA 1 extension, not offered */
    const void* ara1_extension_table;
    void* playback_renderer;
    const AraPlaybackRendererTable* playback_renderer_table;
    void* editor_renderer;
    const AraEditorRendererTable* editor_renderer_table;
    void* editor_view;
    const AraEditorViewTable* editor_view_table;
} AraPlugInExtensionInstance;
ARA_ABI_ASSERT(sizeof(AraPlugInExtensionInstance) == 72, "AraPlugInExtensionInstance");
ARA_ABI_ASSERT(offsetof(AraPlugInExtensionInstance, playback_renderer) == 24, "playback renderer");
ARA_ABI_ASSERT(offsetof(AraPlugInExtensionInstance, editor_renderer) == 40, "editor renderer");
ARA_ABI_ASSERT(offsetof(AraPlugInExtensionInstance, editor_view) == 56, "editor view");

#pragma pack(pop)

/* The entry-point tables: FUnknown's three slots, then their own. */
typedef struct AraEntryPointVtbl {
    int32_t (*query_interface)(void* self, const uint8_t* iid, void** obj);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
    const AraFactory* (*get_factory)(void* self);
    const AraPlugInExtensionInstance* (*bind_to_document_controller)(void* self, void* controller);
} AraEntryPointVtbl;

typedef struct AraEntryPoint2Vtbl {
    int32_t (*query_interface)(void* self, const uint8_t* iid, void** obj);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
    /* Takes two role masks: the roles the host knows about and the ones it assigns to this
       instance. A role that is known but not assigned is thus distinguishable from one the host
       has never heard of. */
    const AraPlugInExtensionInstance* (*bind_to_document_controller_with_roles)(void* self, void* controller,
                                                                                int32_t known_roles,
                                                                                int32_t assigned_roles);
} AraEntryPoint2Vtbl;

#endif
