/* How a test scripts the fake ARA plug-in of the ARA test bundles. The bundle
 * exports three functions; a test finds them with dlopen(<bundle .so>,
 * RTLD_NOW | RTLD_NOLOAD) and dlsym on the module the host loaded:
 *
 *   dtp_ara_reset()         forgets the call log and restores the default
 *                           script (after joining the plug-in thread).
 *   dtp_ara_configure(s)    makes *s the script for every later call.
 *   dtp_ara_call_log(b, n)  copies the call log, one line per call, into b
 *                           (at most n - 1 bytes and a NUL) and returns its
 *                           full length.
 *
 * A zeroed script is the default: generations 1 to 4, a complete factory with
 * two compatible archive ids, a usable document controller and an extension
 * that offers all three roles. Texts are indexed by DTP_ARA_TEXT_*. Calls the
 * script makes throw, throw a std::runtime_error. The plug-in thread starts
 * when a document controller is created with playback requests in the script
 * and fires them, in order, through the playback controller of that
 * controller's host instance; destroying the controller joins it. */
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
} DtpAraScript;

typedef void (*DtpAraResetFn)(void);
typedef void (*DtpAraConfigureFn)(const DtpAraScript* script);
typedef size_t (*DtpAraCallLogFn)(char* buffer, size_t capacity);

#endif
