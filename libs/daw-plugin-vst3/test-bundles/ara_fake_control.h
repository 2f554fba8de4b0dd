/* How a test scripts the fake ARA plug-in of the ARA test bundles. The bundle
 * exports these functions; a test finds them with dlopen(<bundle .so>,
 * RTLD_NOW | RTLD_NOLOAD) and dlsym on the module the host loaded:
 *
 *   dtp_ara_reset()         forgets the call log and what was read back and
 *                           restores the default script (after joining the
 *                           plug-in threads).
 *   dtp_ara_configure(s)    makes *s the script for every later call.
 *   dtp_ara_call_log(b, n)  copies the call log, one line per call, into b
 *                           (at most n - 1 bytes and a NUL) and returns its
 *                           full length.
 *   dtp_ara_read_tempo(e, n), dtp_ara_read_bars(b, n)
 *                           copy up to n of the tempo entries and bar
 *                           signatures the fake last read through the host's
 *                           content reader; return how many it read.
 *   dtp_ara_read_samples(c, s, n)
 *                           copies up to n samples of channel c that the fake
 *                           read through the host's audio reader when sample
 *                           access was enabled; returns how many it read.
 *   dtp_ara_reader_stats(r) copies the counters of the reader thread.
 *
 * A zeroed script is the default: generations 1 to 4, a complete factory with
 * two compatible archive ids, a usable document controller and an extension
 * that offers all three roles. Texts are indexed by DTP_ARA_TEXT_*. Calls the
 * script makes throw, throw a std::runtime_error. The plug-in thread starts
 * when a document controller is created with playback requests in the script
 * and fires them, in order, through the playback controller of that
 * controller's host instance; destroying the controller joins it.
 *
 * The document controller keeps the graph the host builds and logs every
 * call with its arguments; a graph call made outside an edit cycle, or on an
 * object it does not know, says so at the end of its line. It reads the
 * musical context back (tempo entries and bar signatures) when the musical
 * context is created and on every content update, and the samples when
 * sample access is enabled. Its document is "DTPARA1", its musical context
 * revision (how many contents it has read, u64 little-endian) and the bytes
 * it last restored: storeObjectsToArchive writes that (and the script's
 * padding) in chunks, the last chunk first and the 15-byte head last;
 * restoreObjectsFromArchive reads in chunks from the start after checking
 * the archive's id, and takes revision and bytes from an archive of its own
 * form, or the whole archive as the bytes otherwise. */
#ifndef DAW_VST3_TEST_ARA_FAKE_CONTROL_H
#define DAW_VST3_TEST_ARA_FAKE_CONTROL_H

#include <stddef.h>
#include <stdint.h>

enum {
    DTP_ARA_TEXT_FACTORY_ID = 0,
    DTP_ARA_TEXT_DOCUMENT_ARCHIVE_ID,
    DTP_ARA_TEXT_PLUG_IN_NAME,
    DTP_ARA_TEXT_MANUFACTURER_NAME,
    DTP_ARA_TEXT_INFORMATION_URL,
    DTP_ARA_TEXT_VERSION,
    DTP_ARA_TEXT_COUNT
};

/* The default texts and archive ids. */
#define DTP_ARA_FACTORY_ID "dtp.ara.factory"
#define DTP_ARA_DOCUMENT_ARCHIVE_ID "dtp.ara.archive.v2"
#define DTP_ARA_PLUG_IN_NAME "DTP Ara"
#define DTP_ARA_MANUFACTURER_NAME "DTP Ara Maker"
#define DTP_ARA_INFORMATION_URL "https://example.invalid/ara"
#define DTP_ARA_VERSION "2.0.1"
#define DTP_ARA_COMPATIBLE_ID_0 "dtp.ara.archive.v1"
#define DTP_ARA_COMPATIBLE_ID_1 "dtp.ara.archive.v0"

/* factory_flags */
#define DTP_ARA_FACTORY_NULL 1u                 /* getFactory answers null */
#define DTP_ARA_NO_INITIALIZE 2u                /* the factory's functions are missing */
#define DTP_ARA_NO_UNINITIALIZE 4u
#define DTP_ARA_NO_CREATE_CONTROLLER 8u
#define DTP_ARA_NULL_COMPATIBLE_IDS 16u         /* a null id array with a non-zero count */

/* throwing: the calls that throw */
#define DTP_ARA_THROW_GET_FACTORY 1u
#define DTP_ARA_THROW_INITIALIZE 2u
#define DTP_ARA_THROW_UNINITIALIZE 4u
#define DTP_ARA_THROW_CREATE_CONTROLLER 8u
#define DTP_ARA_THROW_BIND 16u                  /* both bind calls */
#define DTP_ARA_THROW_DESTROY_CONTROLLER 32u    /* after destroying it */
#define DTP_ARA_THROW_CREATE_OBJECT 64u         /* the create call of refuse_object throws */
#define DTP_ARA_THROW_UPDATE_CONTENT 128u       /* after reading the content */
#define DTP_ARA_THROW_STORE 256u                /* after writing */
#define DTP_ARA_THROW_RESTORE 512u              /* after reading */
#define DTP_ARA_THROW_ADD_PLAYBACK_REGION 1024u /* the playback renderer's */
#define DTP_ARA_THROW_DESTROY_OBJECT 2048u      /* destroyPlaybackRegion, after destroying it */

/* refuse_object: the graph object whose create call answers null (or throws) */
enum {
    DTP_ARA_REFUSE_NONE = 0,
    DTP_ARA_REFUSE_MUSICAL_CONTEXT,
    DTP_ARA_REFUSE_REGION_SEQUENCE,
    DTP_ARA_REFUSE_AUDIO_SOURCE,
    DTP_ARA_REFUSE_AUDIO_MODIFICATION,
    DTP_ARA_REFUSE_PLAYBACK_REGION
};

/* missing_functions: document controller functions left null, one bit each
 * in the order the host checks them before it builds a graph */
enum {
    DTP_ARA_FN_BEGIN_EDITING = 0,
    DTP_ARA_FN_END_EDITING,
    DTP_ARA_FN_UPDATE_DOCUMENT_PROPERTIES,
    DTP_ARA_FN_CREATE_MUSICAL_CONTEXT,
    DTP_ARA_FN_UPDATE_MUSICAL_CONTEXT_CONTENT,
    DTP_ARA_FN_DESTROY_MUSICAL_CONTEXT,
    DTP_ARA_FN_CREATE_REGION_SEQUENCE,
    DTP_ARA_FN_DESTROY_REGION_SEQUENCE,
    DTP_ARA_FN_CREATE_AUDIO_SOURCE,
    DTP_ARA_FN_ENABLE_SAMPLES_ACCESS,
    DTP_ARA_FN_DESTROY_AUDIO_SOURCE,
    DTP_ARA_FN_CREATE_AUDIO_MODIFICATION,
    DTP_ARA_FN_DESTROY_AUDIO_MODIFICATION,
    DTP_ARA_FN_CREATE_PLAYBACK_REGION,
    DTP_ARA_FN_DESTROY_PLAYBACK_REGION,
    DTP_ARA_FN_RESTORE_OBJECTS,
    DTP_ARA_FN_STORE_OBJECTS,
    DTP_ARA_FN_COUNT
};

/* document_flags */
#define DTP_ARA_STORE_FAILS 1u           /* storeObjectsToArchive answers false */
#define DTP_ARA_STORE_CLAIMS_SUCCESS 2u  /* ... answers true even when a write was refused */
#define DTP_ARA_STORE_WRITES_NOTHING 4u
#define DTP_ARA_RESTORE_FAILS 8u         /* restoreObjectsFromArchive reads, then answers false */
#define DTP_ARA_READER_THREAD 16u        /* a plug-in thread reads content and samples from
                                            sample access until the controller is destroyed */
#define DTP_ARA_RESTORE_READS_PAST_END 32u /* ... also asks for a byte past the end, and
                                              answers true all the same */
#define DTP_ARA_LOG_COMPONENT 64u        /* the component's setActive and terminate join the call
                                            log as "component setActive <state> thread=<id>" and
                                            "component terminate thread=<id>", id the caller's
                                            pthread_self() */

/* The document's head: "DTPARA1" and the revision. */
#define DTP_ARA_DOCUMENT_MAGIC "DTPARA1"
#define DTP_ARA_DOCUMENT_HEAD_BYTES 15u
/* The most samples per channel (and channels) the fake reads back. */
#define DTP_ARA_MAX_SAMPLES_READ 65536u
#define DTP_ARA_MAX_CHANNELS_READ 8u

/* controller_mode: what createDocumentControllerWithDocument answers */
enum {
    DTP_ARA_CONTROLLER_USABLE = 0,
    DTP_ARA_CONTROLLER_NULL,
    DTP_ARA_CONTROLLER_SHORT_INSTANCE,  /* structSize 16 */
    DTP_ARA_CONTROLLER_NULL_REF,
    DTP_ARA_CONTROLLER_NULL_TABLE,
    DTP_ARA_CONTROLLER_SHORT_TABLE,     /* structSize 328 */
    DTP_ARA_CONTROLLER_NO_DESTROY
};

/* bind_mode: what the bind calls answer */
enum {
    DTP_ARA_BIND_USABLE = 0,
    DTP_ARA_BIND_NULL,
    DTP_ARA_BIND_SHORT_INSTANCE         /* structSize 16 */
};

/* A playback request, kinds numbered as the host's callback gets them:
 * 0 start, 1 stop, 2 position (first), 3 cycle range (first, second),
 * 4 enable cycle (first is the ARABool passed). */
typedef struct DtpAraPlaybackRequest {
    int32_t kind;
    double first;
    double second;
} DtpAraPlaybackRequest;

#define DTP_ARA_MAX_PLAYBACK_REQUESTS 32

typedef struct DtpAraScript {
    int32_t lowest_generation;      /* 0: 1 */
    int32_t highest_generation;     /* 0: 4 */
    uint64_t factory_struct_size;   /* 0: the whole factory */
    uint32_t factory_flags;
    uint32_t null_texts;            /* bit per text: a null pointer */
    uint32_t unterminated_texts;    /* bit per text: 65,536 bytes without a NUL */
    uint32_t long_texts;            /* bit per text: long_text_length bytes of 'x' */
    uint32_t long_text_length;
    uint32_t compatible_id_count;   /* 0: the two default ids */
    uint32_t compatible_id_length;  /* 0: short ids; else every id this long */
    uint32_t null_compatible_id;    /* 1 + the index of a null id; 0: none */
    uint32_t controller_mode;
    uint32_t bind_mode;
    uint32_t missing_roles;         /* roles whose reference and table are null */
    uint64_t extension_struct_size; /* 0: the whole extension instance */
    uint32_t throwing;
    uint32_t playback_request_count;
    DtpAraPlaybackRequest playback_requests[DTP_ARA_MAX_PLAYBACK_REQUESTS];
    /* The document controller. */
    uint64_t controller_table_size; /* 0: the whole table (384 bytes) */
    uint32_t missing_functions;     /* bit per DTP_ARA_FN_* */
    uint32_t refuse_object;         /* DTP_ARA_REFUSE_* */
    uint32_t document_flags;
    uint32_t archive_chunk_bytes;   /* 0: 65,536 */
    uint64_t store_padding_bytes;   /* 'p' bytes written after the document */
    /* The component's process calls: each of the first process_start_requests
     * asks the newest document controller's host to start playback. */
    uint32_t process_start_requests;
    /* The ARABool the document controller answers true with (0: 1): a true
     * whose low byte is zero is still true. */
    int32_t true_value;
} DtpAraScript;

/* The layouts of ARA tempo entries and bar signatures. */
typedef struct DtpAraTempoEntry {
    double time_seconds;
    double quarters;
} DtpAraTempoEntry;
typedef struct DtpAraBarSignature {
    int32_t numerator;
    int32_t denominator;
    double quarters;
} DtpAraBarSignature;

/* What the reader thread saw: rounds of its loop, content readers it got
 * (and was refused), lists that broke the content rules, sample reads that
 * succeeded (and were refused), and samples that differed from what was read
 * when sample access was enabled. */
typedef struct DtpAraReaderStats {
    uint64_t rounds;
    uint64_t content_reads;
    uint64_t content_refused;
    uint64_t content_torn;
    uint64_t sample_reads;
    uint64_t sample_refused;
    uint64_t sample_mismatches;
} DtpAraReaderStats;

typedef void (*DtpAraResetFn)(void);
typedef void (*DtpAraConfigureFn)(const DtpAraScript* script);
typedef size_t (*DtpAraCallLogFn)(char* buffer, size_t capacity);
typedef size_t (*DtpAraReadTempoFn)(DtpAraTempoEntry* entries, size_t capacity);
typedef size_t (*DtpAraReadBarsFn)(DtpAraBarSignature* bars, size_t capacity);
typedef size_t (*DtpAraReadSamplesFn)(uint32_t channel, float* samples, size_t capacity);
typedef void (*DtpAraReaderStatsFn)(DtpAraReaderStats* stats);

#endif
