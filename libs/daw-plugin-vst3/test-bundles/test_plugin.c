/* The test bundle family: one source compiled with different definitions into
 * several real VST3 bundles.
 *
 *   DTP_VARIANT_GAIN     an effect with a separate controller: gain parameter,
 *                        state, connection points, IMidiMapping (CC 7).
 *   DTP_VARIANT_SYNTH    an instrument whose component is its own controller:
 *                        a sine voice, a mono side-chain input, IMidiMapping
 *                        (CC 74, pitch bend) and, with DTP_MIDI_OUTPUT, MIDI out.
 *   DTP_VARIANT_PLAIN    a pass-through effect without a controller.
 *   DTP_VARIANT_CATALOG  odd class records for the class descriptions.
 *   DTP_VARIANT_MANY=n   n pass-through audio-module classes.
 *
 * Module modifiers: DTP_ENTRY_RETURNS_FALSE, DTP_NO_ENTRY, DTP_MAC_ENTRY_NAMES,
 * DTP_NO_FACTORY_SYMBOL, DTP_NULL_FACTORY, DTP_NO_FACTORY2,
 * DTP_FACTORY_INFO_FAILS, DTP_UNICODE_CLASSES_ONLY (the factory offers
 * IPluginFactory3, keeps the host context it is given and describes its
 * classes, with wide names, only through getClassInfoUnicode: getClassInfo and
 * getClassInfo2 answer kResultFalse), DTP_LOSSY_NARROW_RECORDS (the same wide
 * records, and 8-bit ones that succeed with every character beyond ASCII
 * written as '?', as a plug-in's own narrowing of its texts does); class
 * modifiers: DTP_FAIL_INITIALIZE,
 * DTP_BLOCK_INITIALIZE (sleeps DAW_VST3_TEST_BLOCK_MS, default 1000 ms),
 * DTP_EDITOR (the controller creates the X11 view of test_editor_view.c),
 * DTP_ARA (the component offers the ARA entry points of ara_plugin.c and the
 * factory lists an "ARA Main Factory Class" class).
 *
 * Lifecycle modifiers: DTP_NO_PROCESSOR (no IAudioProcessor), DTP_FAIL_ACTIVATE
 * and DTP_FAIL_DEACTIVATE (setActive answers kResultFalse), DTP_BLOCK_ACTIVATE
 * (setActive(true) sleeps like DTP_BLOCK_INITIALIZE), DTP_FAIL_TERMINATE,
 * DAW_VST3_TEST_FAIL_PROCESS_AFTER=n at set-up (every class: process calls
 * with samples answer kInvalidArgument after the first n, as a plug-in that
 * breaks while it plays), DAW_VST3_TEST_CRASH_PROCESS_AFTER=n at set-up (every
 * class: the process call with samples after the first n writes into the
 * never-mapped first page, as a plug-in that crashes while it plays),
 * DTP_CONTROLLER_FAIL_INITIALIZE, DTP_CONTROLLER_STATE_NOT_IMPLEMENTED
 * (controller getState and setComponentState answer kNotImplemented).
 * Bus modifiers of the plain effect: DTP_AUX_ONLY_INPUT (one stereo aux
 * input), DTP_NO_AUDIO_INPUT, DTP_SURROUND_OUTPUT (a stereo aux output, then a
 * 6-channel main output whose arrangement the plug-in refuses to change).
 * DTP_EDIT_DURING_FLUSH: the synth edits a parameter through its handler in a
 * process call without samples. DTP_NOTE_ID_VOICES: the synth plays up to
 * eight voices and, like many synthesizers, ends (and applies poly pressure
 * to) every voice whose note id the event carries, whatever its pitch.
 * Modifiers that crash, exit, flood the output or leave a process behind in
 * the module entry: probe_misbehaviour.h.
 *
 * Every lifecycle call is appended as one line "<bundle>: <call>" to the file
 * named by DAW_VST3_TEST_LOG, when set; process() never logs there. The synth
 * keeps the note log of test_note_log.h instead. DTP_LATENCY=n: the plain
 * effect reports n samples of latency and delays its audio by exactly that. */

#include "test_bundle_ids.h"
#include "test_note_log.h"
#include "vst3_abi.h"
#ifdef DTP_ARA
#include "ara_plugin.h"
#endif

#include <fcntl.h>
#include <pthread.h>
#include <math.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifndef DTP_NAME
#error "DTP_NAME names the bundle"
#endif

// Builds a small VST3 plug-in whose variant and misbehaviours are picked by preprocessor
// definitions. A constructor fills g_classes when the library loads; the host then calls the entry
// function, fetches the factory and creates objects from that table. One Object serves as
// component, controller or both, and its interface faces share a single reference count.
// Processing takes parameter changes first, then renders according to the object's behaviour. The
// exported dtp_test_ functions steer the bundle from outside through global variables and through
// g_last_controller, the newest controller.
#define EXPORT __attribute__((visibility("default")))

/* ------------------------------------------------------------------ log -- */

static void dtp_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one line per call, or nothing when the variable is unset or empty. The file is opened
// anew each time in append mode and the line goes out in a single write, so that lines from
// several threads or processes are added at the end and do not overwrite each other.
static void dtp_log(const char* format, ...) {
    const char* path = getenv("DAW_VST3_TEST_LOG");
    if (path == NULL || path[0] == '\0') return;
    char line[512];
    int length = snprintf(line, sizeof line, "%s: ", DTP_NAME);
    va_list args;
    va_start(args, format);
    // The size passed leaves one byte of the buffer for the line break. vsnprintf returns the
    // length the text would have had, which may be more than was stored.
    length += vsnprintf(line + length, sizeof line - (size_t)length - 1, format, args);
    va_end(args);
    // Cuts an overlong line back to what is really in the buffer: at most 510 characters, then the
    // line break at index 510, 511 bytes in all. Without the clamp the line break would land
    // outside the array.
    if (length > (int)sizeof line - 2) length = (int)sizeof line - 2;
    line[length++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)length);
    (void)ignored;
    close(fd);
}

/* -------------------------------------------------------------- classes -- */

enum Behaviour { BEH_NONE, BEH_PLAIN, BEH_GAIN, BEH_CONTROLLER, BEH_SYNTH };

// One row of the factory's class list. The texts are kept as pointers, so they have to live as
// long as the module; the class id is copied.
typedef struct ClassSpec {
    uint8_t cid[16];
    const char* category;
    const char* name;
    const char* vendor;
    const char* version;
    const char* sub_categories;
    // Chooses the parameter table, the buses and the rendering. BEH_NONE rows are listed by the
    // factory but cannot be created.
    enum Behaviour behaviour;
    bool info_fails;     /* the class info call fails */
    bool zero_record;    /* the class info call succeeds but writes nothing */
    // Makes factory_create_instance give the object both roles, and no controller class is then
    // named.
    bool single_object;  /* the component is its own controller */
    bool fail_initialize;
    bool block_initialize;
    bool bus_override;   /* report the counts below instead of the behaviour's buses */
    int32_t bus_counts[2][2]; /* [media type][direction] */
    const char* controller_cid; /* 16 characters, or NULL */
} ClassSpec;

// add_class does not test this limit, so whoever adds rows has to stay within it, as the loop of
// the DTP_VARIANT_MANY branch does.
#define MAX_CLASSES 48
static ClassSpec g_classes[MAX_CLASSES];
static int32_t g_class_count;

// Appends a row with common defaults and returns it, so that the caller can change single fields.
// Exactly 16 bytes are read from cid16; a terminating zero is not needed.
static ClassSpec* add_class(const char* cid16, const char* category, const char* name, enum Behaviour behaviour) {
    ClassSpec* spec = &g_classes[g_class_count++];
    memset(spec, 0, sizeof *spec);
    memcpy(spec->cid, cid16, 16);
    spec->category = category;
    spec->name = name;
    spec->vendor = "DTP Class Vendor";
    spec->version = "1.0.0";
    spec->sub_categories = "Fx";
    spec->behaviour = behaviour;
#ifdef DTP_FAIL_INITIALIZE
    spec->fail_initialize = true;
#endif
#ifdef DTP_BLOCK_INITIALIZE
    spec->block_initialize = true;
#endif
    return spec;
}

static const char* const kAudioModule = "Audio Module Class";

// Runs while the library is being loaded, before the host can look up an entry point, so the table
// is complete when the factory is first asked. The rest of the code only reads it.
__attribute__((constructor)) static void build_classes(void) {
#if defined(DTP_VARIANT_GAIN)
    ClassSpec* gain = add_class(DTP_GAIN_COMPONENT_CID, kAudioModule, "DTP Gain", BEH_GAIN);
    gain->sub_categories = "Fx|Dynamics";
    // Ties the component to the controller class added below. It also makes the component offer a
    // connection point, see object_query_interface.
    gain->controller_cid = DTP_GAIN_CONTROLLER_CID;
#if defined(DTP_UNICODE_CLASSES_ONLY) || defined(DTP_LOSSY_NARROW_RECORDS)
    gain->name = DTP_WIDE_GAIN_NAME;
    gain->vendor = DTP_WIDE_GAIN_VENDOR;
    gain->version = "3.1.4";
#endif
    add_class(DTP_GAIN_CONTROLLER_CID, "Component Controller Class", "DTP Gain Controller", BEH_CONTROLLER);
#elif defined(DTP_VARIANT_SYNTH)
    ClassSpec* synth = add_class(DTP_SYNTH_CID, kAudioModule, "DTP Synth", BEH_SYNTH);
    synth->sub_categories = "Instrument|Synth";
    // Component and controller are one object here, so there is no controller class id to report
    // and no connection between two halves.
    synth->single_object = true;
#elif defined(DTP_VARIANT_PLAIN)
    ClassSpec* plain = add_class(DTP_PLAIN_EFFECT_CID, kAudioModule, "DTP Plain", BEH_PLAIN);
#if defined(DTP_FACTORY_INFO_FAILS)
    // The factory information fails in this bundle as well, so neither place gives the host a
    // vendor.
    plain->vendor = "";
#else
    (void)plain;
#endif
#elif defined(DTP_VARIANT_CATALOG)
    ClassSpec* effect = add_class(DTP_CATALOG_EFFECT_CID, kAudioModule, "Catalog Effect", BEH_PLAIN);
    effect->vendor = "";
    effect->version = "2.5.1";
    effect->sub_categories = "Fx|Instrument|Stereo";
    // The counts are indexed [media type][direction], with 0 for audio and 1 for events, then 0
    // for input and 1 for output. This class so reports -1 event inputs, 2 event outputs, 1 audio
    // input and 70000 audio outputs.
    effect->bus_override = true;
    effect->bus_counts[1][0] = DTP_CATALOG_EFFECT_EVENT_INPUTS;
    effect->bus_counts[1][1] = 2;
    effect->bus_counts[0][0] = 1;
    effect->bus_counts[0][1] = DTP_CATALOG_EFFECT_AUDIO_OUTPUTS;
    // The category carries an extra part after a bar, and the sub-categories join two words with a
    // space where the other rows use a bar. Its name matches that of the ARA factory row below.
    ClassSpec* ara = add_class(DTP_CATALOG_ARA_CID, "Audio Module Class|Extra", "Catalog Ara", BEH_PLAIN);
    ara->sub_categories = "Fx|Instrument Synth";
    add_class(DTP_CATALOG_ARA_FACTORY_CID, "ARA Main Factory Class", "Catalog Ara", BEH_NONE);
    add_class(DTP_CATALOG_CONTROLLER_CID, "Component Controller Class", "Catalog Controller", BEH_NONE);
    // The row keeps its place in the count, but asking for its description fails, so a host has to
    // carry on with the next index.
    add_class(DTP_CATALOG_BROKEN_CID, kAudioModule, "Catalog Broken", BEH_PLAIN)->info_fails = true;
    // The name is exactly 64 characters long. copy_text therefore fills the field to the last byte
    // and leaves no terminating zero.
    ClassSpec* long_name = add_class(DTP_CATALOG_LONG_NAME_CID, kAudioModule,
                                     "Catalog Long Name That Fills All Sixty Four Bytes Of The Field!!",
                                     BEH_PLAIN);
    long_name->fail_initialize = true;
    // The category is the ARA one in lower case, and the name is that of the first row. This shows
    // whether a host compares categories by exact spelling.
    add_class(DTP_CATALOG_LOWER_ARA_CID, "ara main factory class", "Catalog Effect", BEH_NONE);
    // The description call succeeds for this row without writing anything, so the host sees its
    // record just as it passed it in.
    add_class("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", "", "", BEH_NONE)->zero_record = true;
#elif defined(DTP_VARIANT_MANY)
    // add_class keeps the name pointer, so the names need static storage. An id is the
    // 14-character prefix plus two digits and a terminating zero, 17 bytes; index 7 gives
    // "DTP-Many-Class07" and "Many 07".
    static char cids[MAX_CLASSES][17];
    static char names[MAX_CLASSES][16];
    for (int i = 0; i < DTP_VARIANT_MANY && i < MAX_CLASSES; ++i) {
        // Two digits always fit; the modulo tells the compiler so.
        snprintf(cids[i], sizeof cids[i], "%s%02u", DTP_MANY_CID_PREFIX, (unsigned)i % 100u);
        snprintf(names[i], sizeof names[i], "Many %02u", (unsigned)i % 100u);
        add_class(cids[i], kAudioModule, names[i], BEH_PLAIN);
    }
#else
#error "choose a DTP_VARIANT_*"
#endif
#ifdef DTP_ARA
    /* A host pairs an ARA factory class with the effect of the same name. */
    add_class(DTP_ARA_FACTORY_CID, "ARA Main Factory Class", g_classes[0].name, BEH_NONE);
#endif
}

// Returns the first row with this id, or NULL. cid has to point to 16 readable bytes.
static const ClassSpec* find_class(const uint8_t* cid) {
    for (int32_t i = 0; i < g_class_count; ++i) {
        if (memcmp(g_classes[i].cid, cid, 16) == 0) return &g_classes[i];
    }
    return NULL;
}

/* ----------------------------------------------------------- parameters -- */

typedef struct ParamSpec {
    // The id is what the host uses; the position in the table is the index into Object.params and
    // the order in the saved state.
    uint32_t id;
    const char* title;
    const char* units;
    int32_t step_count;
    double default_value;
    double initial_value; /* may lie outside 0..1, to be clamped by the host */
    int32_t flags;
    bool info_fails;
} ParamSpec;

#define MAX_PARAMS 4
static const ParamSpec kGainParams[] = {
    {DTP_GAIN_PARAM_GAIN, "Gain", "dB", 0, 0.5, 0.5, 1, false},
    {DTP_GAIN_PARAM_MODE, "Mode", "", 2, 0.0, 0.0, 0, false},
    {102u, "Hidden", "", 0, 0.0, 0.0, 0, true},
    {DTP_GAIN_PARAM_OVERDRIVE, "Overdrive", "%", 0, 0.25, 1.5, 1, false},
};
// process_synth relies on this order too: index 0 scales the voice, index 1 bends its pitch, with
// 0.5 as the neutral position.
static const ParamSpec kSynthParams[] = {
    {DTP_SYNTH_PARAM_LEVEL, "Level", "", 0, 0.8, 0.8, 1, false},
    {DTP_SYNTH_PARAM_BEND, "Bend", "semitones", 0, 0.5, 0.5, 1, false},
};

// The gain effect and its separate controller answer alike, which is what lets the controller read
// the component's saved state. Behaviours without parameters give 0.
static int32_t param_count(enum Behaviour behaviour) {
    switch (behaviour) {
    case BEH_GAIN:
    case BEH_CONTROLLER: return (int32_t)(sizeof kGainParams / sizeof kGainParams[0]);
    case BEH_SYNTH: return (int32_t)(sizeof kSynthParams / sizeof kSynthParams[0]);
    default: return 0;
    }
}

// Falls back to the gain table for behaviours that have no parameters. Callers have to bound their
// access by param_count, which is 0 for those.
static const ParamSpec* param_specs(enum Behaviour behaviour) {
    return behaviour == BEH_SYNTH ? kSynthParams : kGainParams;
}

static void ascii_to_utf16(tchar* out, size_t capacity, const char* text) {
    size_t i = 0;
    // Stops one unit early to leave room for the zero, so capacity has to be at least 1. The step
    // through unsigned char keeps a byte above 127 from being sign-extended into a large code
    // unit.
    for (; text[i] != '\0' && i + 1 < capacity; ++i) out[i] = (tchar)(unsigned char)text[i];
    out[i] = 0;
}

/* -------------------------------------------------------------- objects -- */

#if defined(DTP_NO_PROCESSOR)
#define DTP_HAS_NO_PROCESSOR 1
#else
#define DTP_HAS_NO_PROCESSOR 0
#endif

/* One interface face of an object: its table and a way back to the object. */
typedef struct Face {
    const void* vtbl;
    struct Object* owner;
} Face;

// Bits that can be combined: the synth's object carries both.
enum { ROLE_COMPONENT = 1, ROLE_CONTROLLER = 2 };
#define MAX_BUSES 4

// One allocation behind all interface pointers of an instance. Callers hold the address of one of
// the faces, and owner_of finds the way back. The references marked as counted are released when
// they are replaced or dropped, at the latest in object_release.
typedef struct Object {
    Face component;
    Face processor;
    Face controller;
    Face connection;
    Face mapping;
    uint32_t refcount;
    int roles;
    const ClassSpec* spec;
    enum Behaviour behaviour; /* of the parameter set and processing */
    void* host_context;       /* counted */
    void* handler;            /* counted */
    void* peer;               /* counted */
    bool active;
    bool processing;
    int32_t process_mode;
    double sample_rate;
    // Normalised values, in the order of the parameter table of the object's behaviour. They are
    // stored as received and are not clamped.
    double params[MAX_PARAMS];
    // Indexed [direction][bus], one bit for each speaker.
    uint64_t arrangements[2][MAX_BUSES];
    float ui_scale;
    /* the synth voice */
    int note;
    double phase;
    double amplitude;
    /* the voices of DTP_NOTE_ID_VOICES */
    struct Voice {
        bool sounding;
        int32_t note_id;
        int pitch;
        double phase;
        double amplitude;
    } voices[8];
#if defined(DTP_LATENCY)
    // A ring per channel. delay_at is the slot that is read and then overwritten next, the same
    // for both channels.
    float delay_line[2][DTP_LATENCY];
    int32_t delay_at;
#endif
#ifdef DTP_ARA
    DtpAraComponent ara;
#endif
    /* DAW_VST3_TEST_FAIL_PROCESS_AFTER, read at set-up: the process calls with
     * samples that succeed before every later one answers kInvalidArgument (-1: all). */
    int64_t fail_process_after;
    int64_t processed_blocks;
    /* DAW_VST3_TEST_CRASH_PROCESS_AFTER, read at set-up: the process calls with
     * samples that run before the next one faults (-1: none faults). */
    int64_t crash_process_after;
    int64_t crash_counted_blocks;
} Object;

// Tentative definitions: C allows them to be completed by the initialised tables further down.
// object_create needs the addresses before those tables appear.
static const ComponentVtbl kComponentVtbl;
static const AudioProcessorVtbl kProcessorVtbl;
static const EditControllerVtbl kControllerVtbl;
static const ConnectionPointVtbl kConnectionVtbl;
static const MidiMappingVtbl kMappingVtbl;

// Lets the test hooks and the component reach a controller. No reference is held, so
// object_release clears it when that object is freed; an older controller that is still alive is
// not put back.
static Object* volatile g_last_controller;

// self may point to any face of the object, as each face stores the same owner.
static Object* owner_of(void* face) { return ((Face*)face)->owner; }

static bool iid_is(const uint8_t* iid, const uint8_t* expected) { return memcmp(iid, expected, 16) == 0; }

static uint32_t object_add_ref(void* self) {
    return __atomic_add_fetch(&owner_of(self)->refcount, 1, __ATOMIC_ACQ_REL);
}

// The last release returns whatever references the object still holds. plugin_terminate and
// connection_disconnect clear their pointers after releasing, so after an orderly shutdown nothing
// is released a second time here.
static uint32_t object_release(void* self) {
    Object* object = owner_of(self);
    uint32_t left = __atomic_sub_fetch(&object->refcount, 1, __ATOMIC_ACQ_REL);
    if (left == 0) {
        dtp_log("free %s", (object->roles & ROLE_COMPONENT) ? "component" : "controller");
        // Has to happen before the free, or the test hooks would follow a pointer to released
        // memory.
        if (g_last_controller == object) g_last_controller = NULL;
        if (object->handler) VUNKNOWN(object->handler)->release(object->handler);
        if (object->peer) VUNKNOWN(object->peer)->release(object->peer);
        if (object->host_context) VUNKNOWN(object->host_context)->release(object->host_context);
        free(object);
    }
    return left;
}

// Which interfaces an object answers depends on its roles. The base interfaces lead to the
// component face when there is one, otherwise to the controller face, so an object with both roles
// still has a single identity.
static tresult object_query_interface(void* self, const uint8_t* iid, void** obj) {
    Object* object = owner_of(self);
    Face* face = NULL;
    bool component = (object->roles & ROLE_COMPONENT) != 0;
    bool controller = (object->roles & ROLE_CONTROLLER) != 0;
    if (iid_is(iid, IID_FUNKNOWN) || iid_is(iid, IID_PLUGIN_BASE)) {
        face = component ? &object->component : &object->controller;
    } else if (component && iid_is(iid, IID_COMPONENT)) {
        face = &object->component;
    } else if (component && iid_is(iid, IID_AUDIO_PROCESSOR) && !DTP_HAS_NO_PROCESSOR) {
        face = &object->processor;
    } else if (controller && iid_is(iid, IID_EDIT_CONTROLLER)) {
        face = &object->controller;
    } else if (controller && iid_is(iid, IID_MIDI_MAPPING)) {
        face = &object->mapping;
    } else if (component != controller && iid_is(iid, IID_CONNECTION_POINT) &&
               (controller || object->spec->controller_cid != NULL)) {
        /* only a separate component and controller talk through connection points */
        face = &object->connection;
    }
#ifdef DTP_ARA
    // Tried last, so the ARA code sees only ids that no face has answered. This function takes no
    // reference of its own on that path.
    if (face == NULL && component) {
        void* entry_point = dtp_ara_query_component(&object->ara, iid);
        if (entry_point != NULL) {
            *obj = entry_point;
            return RESULT_OK;
        }
    }
#endif
    if (face == NULL) {
        *obj = NULL;
        return RESULT_NO_INTERFACE;
    }
    object_add_ref(face);
    *obj = face;
    return RESULT_OK;
}

// The returned object has one reference, held by the creator. calloc sets the counted pointers to
// null and the synth state to silence; what follows sets the fields for which zero would be wrong.
static Object* object_create(const ClassSpec* spec, int roles, enum Behaviour behaviour) {
    Object* object = calloc(1, sizeof *object);
    if (object == NULL) return NULL;
    object->component = (Face){&kComponentVtbl, object};
    object->processor = (Face){&kProcessorVtbl, object};
    object->controller = (Face){&kControllerVtbl, object};
    object->connection = (Face){&kConnectionVtbl, object};
    object->mapping = (Face){&kMappingVtbl, object};
    object->refcount = 1;
    object->roles = roles;
    object->spec = spec;
    object->behaviour = behaviour;
    object->ui_scale = 1.0f;
    // 0 is a valid pitch, so -1 stands for no note.
    object->note = -1;
    int32_t count = param_count(behaviour);
    // Starts from initial_value and not from the default, so the gain effect's "Overdrive" holds
    // 1.5 until something changes it.
    for (int32_t i = 0; i < count; ++i) object->params[i] = param_specs(behaviour)[i].initial_value;
    // Creating another controller redirects the test hooks to it at once.
    if (roles & ROLE_CONTROLLER) g_last_controller = object;
#ifdef DTP_ARA
    if (roles & ROLE_COMPONENT) dtp_ara_component_init(&object->ara, &object->component);
#endif
#if defined(DTP_SURROUND_OUTPUT)
    // 0x3 has two bits set and 0x3F six, which matches the stereo and six-channel buses in
    // audio_buses. process_surround takes its channel count from the last of these values.
    object->arrangements[0][0] = 0x3;
    object->arrangements[1][0] = 0x3;
    object->arrangements[1][1] = 0x3F;
#endif
    return object;
}

/* --------------------------------------------------------------- shared -- */

static void sleep_ms(long ms) {
    // Splits the time into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    struct timespec duration = {ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in the same structure, so
    // the next round waits only for the rest.
    while (nanosleep(&duration, &duration) != 0) {
    }
}

// Shared by component and controller. The order is visible to the host: a blocking class waits
// first, then a failing one gives up before it touches the host context. The log line carries the
// host's name when the context offers the host application interface.
static tresult plugin_initialize(Object* object, void* context) {
    if (object->spec->block_initialize) {
        const char* text = getenv("DAW_VST3_TEST_BLOCK_MS");
        long ms = text ? strtol(text, NULL, 10) : 1000;
        dtp_log("initialize blocking %ld ms", ms);
        sleep_ms(ms);
    }
    // Confined to objects with the component role; a separate controller has its own definition
    // for failing.
    if (object->spec->fail_initialize && (object->roles & ROLE_COMPONENT)) {
        dtp_log("initialize failed");
        return RESULT_FALSE;
    }
#if defined(DTP_CONTROLLER_FAIL_INITIALIZE)
    if (!(object->roles & ROLE_COMPONENT)) {
        dtp_log("initialize controller failed");
        return RESULT_FALSE;
    }
#endif
    if (context != NULL && object->host_context == NULL) {
        void* host = NULL;
        if (VUNKNOWN(context)->query_interface(context, IID_HOST_APPLICATION, &host) == RESULT_OK) {
            // Keeps the reference that query_interface returned, so none is added.
            // plugin_terminate gives it back. A later call with a context finds the field set and
            // leaves it alone.
            object->host_context = host;
            tchar name[128];
            // Filled with non-zero units, so a name the host fails to terminate does not look
            // terminated by chance. The loop then stops at 128, and the 129th byte of ascii is
            // still zero.
            memset(name, 0xFF, sizeof name);
            char ascii[129] = {0};
            if (VCALL(HostApplicationVtbl, host, get_name, name) == RESULT_OK) {
                for (int i = 0; i < 128 && name[i] != 0; ++i) ascii[i] = (char)name[i];
            }
            dtp_log("initialize %s host=%s", (object->roles & ROLE_COMPONENT) ? "component" : "controller", ascii);
            return RESULT_OK;
        }
    }
    dtp_log("initialize %s", (object->roles & ROLE_COMPONENT) ? "component" : "controller");
    return RESULT_OK;
}

// Gives back the component handler and the host context even in the variant that answers with a
// failure. The peer is left to connection_disconnect or to the final release.
static tresult plugin_terminate(Object* object) {
    dtp_log("terminate %s", (object->roles & ROLE_COMPONENT) ? "component" : "controller");
#ifdef DTP_ARA
    if (object->roles & ROLE_COMPONENT) dtp_ara_note_component("terminate");
#endif
#if defined(DTP_FAIL_TERMINATE)
    const tresult result = RESULT_FALSE;
#else
    const tresult result = RESULT_OK;
#endif
    if (object->handler) {
        VUNKNOWN(object->handler)->release(object->handler);
        // Cleared so that object_release does not release the same reference again.
        object->handler = NULL;
    }
    if (object->host_context) {
        VUNKNOWN(object->host_context)->release(object->host_context);
        object->host_context = NULL;
    }
    return result;
}

/* State: "DTPS", a count, then one little-endian float per parameter. */
static tresult write_bytes(void* stream, const void* bytes, int32_t size) {
    // A short write counts as a failure even when the stream reports success; nothing is retried.
    int32_t written = 0;
    tresult result = VCALL(StreamVtbl, stream, write, (void*)bytes, size, &written);
    return (result == RESULT_OK && written == size) ? RESULT_OK : RESULT_FALSE;
}

static tresult read_bytes(void* stream, void* bytes, int32_t size) {
    // Fewer bytes than asked for, as at the end of a stream, is a failure. The caller's buffer may
    // then be partly filled.
    int32_t got = 0;
    tresult result = VCALL(StreamVtbl, stream, read, bytes, size, &got);
    return (result == RESULT_OK && got == size) ? RESULT_OK : RESULT_FALSE;
}

// Writes 8 header bytes and 4 for each parameter: 24 bytes for the four gain parameters, 16 for
// the synth's two. Values are narrowed to float, so 0.8 comes back as about 0.80000001.
static tresult write_param_state(Object* object, void* stream) {
    if (stream == NULL) return RESULT_INVALID_ARGUMENT;
    int32_t count = param_count(object->behaviour);
    if (count == 0) return RESULT_OK; /* nothing to keep: the state is empty */
    uint8_t header[8] = {'D', 'T', 'P', 'S', (uint8_t)count, 0, 0, 0};
    if (write_bytes(stream, header, 8) != RESULT_OK) return RESULT_FALSE;
    for (int32_t i = 0; i < count; ++i) {
        float value = (float)object->params[i];
        if (write_bytes(stream, &value, 4) != RESULT_OK) return RESULT_FALSE;
    }
    return RESULT_OK;
}

// Accepts the state of an object with the same number of parameters. The gain controller has the
// same table as the gain component, so it reads the component's state directly. Values are taken
// over without a range check.
static tresult read_param_state(Object* object, void* stream) {
    if (stream == NULL) return RESULT_INVALID_ARGUMENT;
    int32_t count = param_count(object->behaviour);
    if (count == 0) return RESULT_OK;
    uint8_t header[8];
    if (read_bytes(stream, header, 8) != RESULT_OK || memcmp(header, "DTPS", 4) != 0 || header[4] != count) {
        return RESULT_FALSE;
    }
    // Collected here first and copied once all have been read, so a stream that breaks off leaves
    // the object's parameters as they were.
    double values[MAX_PARAMS];
    for (int32_t i = 0; i < count; ++i) {
        float value;
        if (read_bytes(stream, &value, 4) != RESULT_OK) return RESULT_FALSE;
        values[i] = value;
    }
    memcpy(object->params, values, sizeof(double) * (size_t)count);
    return RESULT_OK;
}

// Turns a host parameter id into an index for Object.params, or -1. Callers have to test for -1
// before they use it.
static int32_t param_index(const Object* object, uint32_t id) {
    int32_t count = param_count(object->behaviour);
    const ParamSpec* specs = param_specs(object->behaviour);
    for (int32_t i = 0; i < count; ++i) {
        if (specs[i].id == id) return i;
    }
    return -1;
}

/* ------------------------------------------------------------ component -- */

static tresult component_initialize(void* self, void* context) { return plugin_initialize(owner_of(self), context); }
static tresult component_terminate(void* self) { return plugin_terminate(owner_of(self)); }

// RESULT_FALSE tells the host that there is no separate controller class, which holds for the
// synth and the plain effects. On success 16 bytes are copied, without a terminating zero.
static tresult component_get_controller_class_id(void* self, uint8_t* cid) {
    const ClassSpec* spec = owner_of(self)->spec;
    if (spec->controller_cid == NULL) return RESULT_FALSE;
    memcpy(cid, spec->controller_cid, 16);
    return RESULT_OK;
}

static tresult component_set_io_mode(void* self, int32_t mode) {
    (void)self;
    (void)mode;
    return RESULT_NOT_IMPLEMENTED;
}

typedef struct BusLayout {
    int32_t channels;
    int32_t bus_type; /* 0 main, 1 aux */
    const char* name;
} BusLayout;

/* The audio buses of each behaviour: [direction][index]. */
static int32_t audio_buses(const Object* object, int32_t dir, const BusLayout** layout) {
#if defined(DTP_AUX_ONLY_INPUT)
    static const BusLayout kEffectIn[] = {{2, 1, "Aux In"}};
#else
    static const BusLayout kEffectIn[] = {{2, 0, "Input"}};
#endif
#if defined(DTP_SURROUND_OUTPUT)
    // The aux bus comes first, so the main output has index 1. process_surround and the
    // arrangements in object_create count on this order.
    static const BusLayout kEffectOut[] = {{2, 1, "Monitor"}, {6, 0, "Surround"}};
#else
    static const BusLayout kEffectOut[] = {{2, 0, "Output"}};
#endif
    // The second bus is the mono side-chain that process_synth reads as bus 1, channel 0.
    static const BusLayout kSynthIn[] = {{2, 0, "Main In"}, {1, 1, "Sidechain"}};
    static const BusLayout kSynthOut[] = {{2, 0, "Output"}};
    if (object->behaviour == BEH_SYNTH) {
        *layout = dir == 0 ? kSynthIn : kSynthOut;
        return dir == 0 ? 2 : 1;
    }
    *layout = dir == 0 ? kEffectIn : kEffectOut;
#if defined(DTP_NO_AUDIO_INPUT)
    // The layout pointer is set by now, but with a count of 0 no index into it is valid.
    if (dir == 0) return 0;
#endif
    return (int32_t)(dir == 0 ? sizeof kEffectIn / sizeof kEffectIn[0] : sizeof kEffectOut / sizeof kEffectOut[0]);
}

// Each behaviour has one event input, the effects included. An event output exists for the synth
// alone, and only in a build with MIDI output.
static int32_t event_buses(const Object* object, int32_t dir) {
    if (dir == 0) return 1;
#ifdef DTP_MIDI_OUTPUT
    return object->behaviour == BEH_SYNTH ? 1 : 0;
#else
    (void)object;
    return 0;
#endif
}

// An unknown media type or direction has no buses. Counts from an override go out unchanged,
// including -1 and 70000, so a host has to do its own limiting.
static int32_t component_get_bus_count(void* self, int32_t type, int32_t dir) {
    const Object* object = owner_of(self);
    if (type < 0 || type > 1 || dir < 0 || dir > 1) return 0;
    if (object->spec->bus_override) return object->spec->bus_counts[type][dir];
    if (type == 1) return event_buses(object, dir);
    const BusLayout* layout;
    return audio_buses(object, dir, &layout);
}

static tresult component_get_bus_info(void* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus) {
    const Object* object = owner_of(self);
    // A class with overridden counts has no layouts behind its numbers, so it describes none of
    // its buses.
    if (bus == NULL || object->spec->bus_override) return RESULT_INVALID_ARGUMENT;
    // Checking against the reported count also catches a bad type or direction, for which that
    // count is 0. The layout is indexed further down without another test.
    if (index < 0 || index >= component_get_bus_count(self, type, dir)) return RESULT_INVALID_ARGUMENT;
    memset(bus, 0, sizeof *bus);
    bus->media_type = type;
    bus->direction = dir;
    bus->flags = 1; /* default active */
    if (type == 1) {
        bus->channel_count = 16;
        bus->bus_type = 0;
        ascii_to_utf16(bus->name, 128, dir == 0 ? "MIDI In" : "MIDI Out");
        return RESULT_OK;
    }
    const BusLayout* layout;
    audio_buses(object, dir, &layout);
    bus->channel_count = layout[index].channels;
    bus->bus_type = layout[index].bus_type;
    ascii_to_utf16(bus->name, 128, layout[index].name);
    return RESULT_OK;
}

static tresult component_get_routing_info(void* self, RoutingInfo* in, RoutingInfo* out) {
    (void)self;
    (void)in;
    (void)out;
    return RESULT_NOT_IMPLEMENTED;
}

static tresult component_activate_bus(void* self, int32_t type, int32_t dir, int32_t index, uint8_t state) {
    (void)self;
    dtp_log("activateBus type=%d dir=%d index=%d state=%d", type, dir, index, state);
    return RESULT_OK;
}

/* Set by dtp_test_restart_from: where the newest controller's plug-in asks
 * for a restart (DTP_RESTART_FROM_*) and with which flags. It asks holding a
 * lock of its own that setActive takes too, as many plug-ins do; a setActive
 * that finds the lock held logs "setActive <n> inside a plug-in call" and goes
 * on, where a real plug-in would wait for ever. */
enum { DTP_RESTART_FROM_NOWHERE, DTP_RESTART_FROM_SET_PARAM, DTP_RESTART_FROM_DEACTIVATE };
static int32_t g_restart_from = DTP_RESTART_FROM_NOWHERE;
static int32_t g_restart_flags;
static pthread_mutex_t g_call_lock = PTHREAD_MUTEX_INITIALIZER;

// Calls into the host while the plug-in's own lock is held. If the host answers by deactivating
// the plug-in before it returns, component_set_active finds the lock taken and logs it.
static void ask_restart_holding_the_lock(void* handler) {
    if (handler == NULL) return;
    pthread_mutex_lock(&g_call_lock);
    VCALL(ComponentHandlerVtbl, handler, restart_component, __atomic_load_n(&g_restart_flags, __ATOMIC_RELAXED));
    pthread_mutex_unlock(&g_call_lock);
}

// Logs, checks for a call from inside a restart request, then applies whatever failure or delay
// the build asks for, and only then changes the state. Both directions go through the same reset
// at the end.
static tresult component_set_active(void* self, uint8_t state) {
    Object* object = owner_of(self);
    dtp_log("setActive %d", state);
    // Only a try, so a nested call on the same thread is noticed and does not block.
    if (pthread_mutex_trylock(&g_call_lock) != 0) {
        dtp_log("setActive %d inside a plug-in call", state);
    } else {
        // Released straight away, because ask_restart_holding_the_lock takes the same lock and
        // this mutex is not recursive.
        pthread_mutex_unlock(&g_call_lock);
        // The newest controller of the bundle, which need not belong to this component. A separate
        // component has no handler of its own to ask through.
        Object* controller = g_last_controller;
        if (!state && controller != NULL &&
            __atomic_load_n(&g_restart_from, __ATOMIC_RELAXED) == DTP_RESTART_FROM_DEACTIVATE) {
            ask_restart_holding_the_lock(controller->handler);
        }
    }
#ifdef DTP_ARA
    dtp_ara_note_component(state ? "setActive 1" : "setActive 0");
#endif
#if defined(DTP_BLOCK_ACTIVATE)
    // Only activation is slowed. The log line after the sleep shows that the call got through,
    // even if the host stopped waiting for it.
    if (state) {
        const char* text = getenv("DAW_VST3_TEST_BLOCK_MS");
        sleep_ms(text ? strtol(text, NULL, 10) : 1000);
        dtp_log("setActive returned");
    }
#endif
#if defined(DTP_FAIL_ACTIVATE)
    // Leaves before the state below is touched, so the object stays as it was.
    if (state) return RESULT_FALSE;
#endif
#if defined(DTP_FAIL_DEACTIVATE)
    // The object does become inactive, while the host is told that the call failed.
    if (!state) {
        object->active = false;
        return RESULT_FALSE;
    }
#endif
    object->active = state != 0;
    // Clears the sounding notes and any delayed audio on activation and deactivation alike, so
    // nothing from an earlier run is heard in the next one.
    object->note = -1;
    object->amplitude = 0.0;
    memset(object->voices, 0, sizeof object->voices);
#if defined(DTP_LATENCY)
    memset(object->delay_line, 0, sizeof object->delay_line);
    object->delay_at = 0;
#endif
    return RESULT_OK;
}

static tresult component_set_state(void* self, void* stream) {
    dtp_log("component setState");
    return read_param_state(owner_of(self), stream);
}

static tresult component_get_state(void* self, void* stream) {
    dtp_log("component getState");
    return write_param_state(owner_of(self), stream);
}

static const ComponentVtbl kComponentVtbl = {
    {object_query_interface, object_add_ref, object_release},
    component_initialize,
    component_terminate,
    component_get_controller_class_id,
    component_set_io_mode,
    component_get_bus_count,
    component_get_bus_info,
    component_get_routing_info,
    component_activate_bus,
    component_set_active,
    component_set_state,
    component_get_state,
};

/* ------------------------------------------------------------ processor -- */

static int speaker_count(uint64_t arrangement) { return __builtin_popcountll(arrangement); }

// Writes the requested arrangements to the log in hexadecimal, then accepts mono and stereo buses.
// A wider bus is refused on its own: with inputs 0x3 and 0x3F, bus 0 is stored, bus 1 keeps what
// it had, and the answer is RESULT_FALSE.
static tresult processor_set_bus_arrangements(void* self, uint64_t* inputs, int32_t num_ins, uint64_t* outputs,
                                              int32_t num_outs) {
    Object* object = owner_of(self);
    char text[256];
    int length = snprintf(text, sizeof text, "setBusArrangements in=[");
    // One entry takes at most 17 characters, a comma and 16 hex digits. Stopping at 200 leaves
    // room for the rest of the text; a long list is cut in the log but still handled in full
    // below.
    for (int32_t i = 0; i < num_ins && length < 200; ++i) {
        length += snprintf(text + length, sizeof text - (size_t)length, "%s%llx", i ? "," : "",
                           (unsigned long long)inputs[i]);
    }
    length += snprintf(text + length, sizeof text - (size_t)length, "] out=[");
    for (int32_t i = 0; i < num_outs && length < 240; ++i) {
        length += snprintf(text + length, sizeof text - (size_t)length, "%s%llx", i ? "," : "",
                           (unsigned long long)outputs[i]);
    }
    snprintf(text + length, sizeof text - (size_t)length, "]");
    dtp_log("%s", text);
#if defined(DTP_SURROUND_OUTPUT)
    (void)object;
    return RESULT_FALSE; /* keeps its own layout, set in object_create */
#endif
    tresult result = RESULT_OK;
    // Entries beyond MAX_BUSES are passed over without making the call fail.
    for (int32_t i = 0; i < num_ins && i < MAX_BUSES; ++i) {
        if (speaker_count(inputs[i]) > 2) result = RESULT_FALSE;
        else object->arrangements[0][i] = inputs[i];
    }
    for (int32_t i = 0; i < num_outs && i < MAX_BUSES; ++i) {
        if (speaker_count(outputs[i]) > 2) result = RESULT_FALSE;
        else object->arrangements[1][i] = outputs[i];
    }
    return result;
}

static tresult processor_get_bus_arrangement(void* self, int32_t dir, int32_t index, uint64_t* arrangement) {
    const Object* object = owner_of(self);
    // The index is checked against the array size and not against the number of buses, so a slot
    // that was never set answers with an arrangement of 0.
    if (arrangement == NULL || dir < 0 || dir > 1 || index < 0 || index >= MAX_BUSES) return RESULT_INVALID_ARGUMENT;
    *arrangement = object->arrangements[dir][index];
    return RESULT_OK;
}

static tresult processor_can_process_sample_size(void* self, int32_t size) {
    (void)self;
    // Size 0 is 32-bit float samples, the only kind the processing code reads and writes.
    return size == 0 ? RESULT_OK : RESULT_FALSE;
}

/* Set by dtp_test_set_latency: what every instance answers from now on, or -1. */
static int64_t g_latency_answer = -1;

// An answer set by a test wins over the variant's own value and applies to every instance in the
// process. Otherwise the gain effect reports 16 samples and the delaying plain effect its true
// delay.
static uint32_t processor_get_latency_samples(void* self) {
    dtp_log("getLatencySamples");
    const int64_t answer = __atomic_load_n(&g_latency_answer, __ATOMIC_RELAXED);
    if (answer >= 0) return (uint32_t)answer;
    switch (owner_of(self)->behaviour) {
    case BEH_GAIN: return 16u;
#if defined(DTP_LATENCY)
    case BEH_PLAIN: return DTP_LATENCY;
#endif
    default: return 0u;
    }
}

// Reads the failure settings again and restarts both counters at each set-up, so a test can change
// the variables between two set-ups. The values are stored even when the sample size is refused.
static tresult processor_setup_processing(void* self, ProcessSetup* setup) {
    Object* object = owner_of(self);
    dtp_log("setupProcessing mode=%d size=%d max=%d rate=%.0f", setup->process_mode, setup->symbolic_sample_size,
            setup->max_samples_per_block, setup->sample_rate);
    object->process_mode = setup->process_mode;
    object->sample_rate = setup->sample_rate;
    const char* fail_after = getenv("DAW_VST3_TEST_FAIL_PROCESS_AFTER");
    // -1 switches the failure off, as processor_process acts on values of 0 and above. A setting
    // of 0 makes the first call with samples fail.
    object->fail_process_after = fail_after ? strtoll(fail_after, NULL, 10) : -1;
    object->processed_blocks = 0;
    const char* crash_after = getenv("DAW_VST3_TEST_CRASH_PROCESS_AFTER");
    object->crash_process_after = crash_after ? strtoll(crash_after, NULL, 10) : -1;
    object->crash_counted_blocks = 0;
    return setup->symbolic_sample_size == 0 ? RESULT_OK : RESULT_FALSE;
}

static tresult processor_set_processing(void* self, uint8_t state) {
    owner_of(self)->processing = state != 0;
    dtp_log("setProcessing %d", state);
    return RESULT_OK;
}

/* Applies the last point of each parameter queue; returns the gain queue's
 * first point offset (or -1) so the gain can change sample-exactly. */
static void take_parameter_changes(Object* object, void* changes, int32_t* gain_offset, double* gain_value) {
    *gain_offset = -1;
    // The offset has been set to -1 by now, so callers need not tell missing changes from changes
    // without a gain queue.
    if (changes == NULL) return;
    int32_t count = VCALL0(ParameterChangesVtbl, changes, get_parameter_count);
    for (int32_t i = 0; i < count; ++i) {
        void* queue = VCALL(ParameterChangesVtbl, changes, get_parameter_data, i);
        if (queue == NULL) continue;
        uint32_t id = VCALL0(ParamValueQueueVtbl, queue, get_parameter_id);
        int32_t points = VCALL0(ParamValueQueueVtbl, queue, get_point_count);
        int32_t index = param_index(object, id);
        // Parameters this object does not have, and queues without points, are skipped. For the
        // plain effect that means every queue, as it has no parameters.
        if (index < 0 || points < 1) continue;
        int32_t offset = 0;
        double value = 0.0;
        // Asks for the last point, so earlier ones in the block have no effect. With points 0.2 at
        // sample 0 and 0.8 at sample 64, the result is 0.8 at offset 64.
        if (VCALL(ParamValueQueueVtbl, queue, get_point, points - 1, &offset, &value) != RESULT_OK) continue;
        // The gain is handed back and not stored, since process_gain still needs the old value for
        // the samples before the offset.
        if (id == DTP_GAIN_PARAM_GAIN) {
            *gain_offset = offset;
            *gain_value = value;
        } else {
            // Other parameters take effect for the whole block, whatever the offset of their
            // point.
            object->params[index] = value;
        }
    }
}

// Returns NULL for a bus or channel the host did not supply. The rendering functions treat a
// missing input as silence and skip a missing output.
static float* bus_channel(AudioBusBuffers* buses, int32_t count, int32_t bus, int32_t channel) {
    if (buses == NULL || bus >= count || buses[bus].channels == NULL) return NULL;
    if (channel >= buses[bus].num_channels) return NULL;
    return buses[bus].channels[channel];
}

// The normalised gain is doubled, so 0.5 passes the signal unchanged and 1.0 makes it twice as
// loud. With an offset of 64, samples 0 to 63 use the old gain and the new one applies from sample
// 64 on.
static void process_gain(Object* object, ProcessData* data, int32_t gain_offset, double gain_value) {
    for (int32_t c = 0; c < 2; ++c) {
        float* out = bus_channel(data->outputs, data->num_outputs, 0, c);
        if (out == NULL) continue;
        const float* in = bus_channel(data->inputs, data->num_inputs, 0, c);
        // Read afresh for each channel, so both start the block with the old gain and switch at
        // the same sample.
        double gain = object->params[0];
        for (int32_t i = 0; i < data->num_samples; ++i) {
            if (i == gain_offset) gain = gain_value;
            out[i] = (float)((in ? in[i] : 0.0f) * 2.0 * gain);
        }
    }
    // Stored after both channels are done; doing it earlier would give the second channel the new
    // gain from sample 0. An offset at or past the end of the block also takes effect from here.
    if (gain_offset >= 0) object->params[0] = gain_value;
}

static void process_plain(Object* object, ProcessData* data) {
#if defined(DTP_LATENCY)
    int32_t at = object->delay_at;
    for (int32_t c = 0; c < 2; ++c) {
        float* out = bus_channel(data->outputs, data->num_outputs, 0, c);
        const float* in = bus_channel(data->inputs, data->num_inputs, 0, c);
        float* line = object->delay_line[c];
        // Both channels have to start from the same slot, so the position the first channel ended
        // on is discarded here.
        at = object->delay_at;
        for (int32_t i = 0; i < data->num_samples; ++i) {
            /* In and out may share a buffer: read the input first. */
            const float next = in ? in[i] : 0.0f;
            // The slot holds the sample written DTP_LATENCY steps ago. With a latency of 4, a
            // sample stored in slot 0 comes out when the position is back at 0, four samples
            // later.
            const float delayed = line[at];
            line[at] = next;
            // Only the output is skipped when the channel is missing. The line keeps moving, so
            // the delay stays right once the host supplies the channel.
            if (out) out[i] = delayed;
            at = (at + 1) % DTP_LATENCY;
        }
    }
    object->delay_at = at;
#else
    (void)object;
    for (int32_t c = 0; c < 2; ++c) {
        float* out = bus_channel(data->outputs, data->num_outputs, 0, c);
        if (out == NULL) continue;
        const float* in = bus_channel(data->inputs, data->num_inputs, 0, c);
        for (int32_t i = 0; i < data->num_samples; ++i) out[i] = in ? in[i] : 0.0f;
    }
#endif
}

#if defined(DTP_SURROUND_OUTPUT)
/* Trusts its own layout, as careless plug-ins do: writes every channel of its
 * surround bus (each channel k gets the value k + 1), whatever numChannels says. */
static void process_surround(Object* object, ProcessData* data) {
    // Renders bus 1 alone and leaves the stereo aux bus at index 0 as the host passed it.
    if (data->num_outputs < 2 || data->outputs[1].channels == NULL) return;
    // Six for the 0x3F set in object_create, so the channels receive the values 1 to 6. The host
    // has to provide six channel pointers for this bus.
    int channels = speaker_count(object->arrangements[1][1]);
    for (int c = 0; c < channels; ++c) {
        float* out = data->outputs[1].channels[c];
        for (int32_t i = 0; i < data->num_samples; ++i) out[i] = (float)(c + 1);
    }
}
#endif

static const double kPi = 3.14159265358979323846;

#if defined(DTP_NOTE_ID_VOICES)
// A note-on takes the first silent voice. Note-offs, and note-ons with velocity 0, silence each
// voice that has the event's note id, and poly pressure sets the amplitude of each. Two notes
// started with the id -1 are thus both ended by one note-off with -1.
static void voice_event(Object* object, const Event* e) {
    const int count = (int)(sizeof object->voices / sizeof object->voices[0]);
    if (e->type == EVENT_NOTE_ON && e->u.note_on.velocity > 0.0f) {
        for (int v = 0; v < count; ++v) {
            if (object->voices[v].sounding) continue;
            object->voices[v].sounding = true;
            object->voices[v].note_id = e->u.note_on.note_id;
            object->voices[v].pitch = e->u.note_on.pitch;
            object->voices[v].phase = 0.0;
            object->voices[v].amplitude = e->u.note_on.velocity;
            return;
        }
        // With all eight voices busy the new note is dropped; no running voice is taken away.
        return;
    }
    // Note-ons with a velocity above 0 have returned by now, so a note-on seen here has velocity 0
    // and means the end of a note.
    const bool off = e->type == EVENT_NOTE_OFF || e->type == EVENT_NOTE_ON;
    if (!off && e->type != EVENT_POLY_PRESSURE) return;
    const int32_t id = e->type == EVENT_NOTE_OFF  ? e->u.note_off.note_id
                       : e->type == EVENT_NOTE_ON ? e->u.note_on.note_id
                                                  : e->u.poly_pressure.note_id;
    for (int v = 0; v < count; ++v) {
        if (!object->voices[v].sounding || object->voices[v].note_id != id) continue;
        if (off) object->voices[v].sounding = false;
        else object->voices[v].amplitude = e->u.poly_pressure.pressure;
    }
}

// Adds up the sounding voices and moves each one on by a single sample, so it has to be called
// exactly once per sample. The sum is not limited, so several loud voices can exceed 1.0.
static double voices_sample(Object* object, double rate) {
    double sample = 0.0;
    const int count = (int)(sizeof object->voices / sizeof object->voices[0]);
    for (int v = 0; v < count; ++v) {
        struct Voice* voice = &object->voices[v];
        if (!voice->sounding) continue;
        // Pitch 69 is 440 Hz and each 12 steps double the frequency, so pitch 81 gives 880 Hz.
        double frequency = 440.0 * pow(2.0, (voice->pitch - 69) / 12.0);
        sample += sin(voice->phase) * voice->amplitude * object->params[0];
        // Wrapping at a full turn keeps the phase small, so the sine stays accurate in long notes.
        voice->phase = fmod(voice->phase + 2.0 * kPi * frequency / rate, 2.0 * kPi);
    }
    return sample;
}
#endif

static DtpNoteEvent g_note_log[DTP_NOTE_LOG_CAPACITY];
static int32_t g_note_log_count;

// Notes alone are logged; other event types return at once. When the log is full further notes are
// left out, and the entries already written stay as they are.
static void log_note(const ProcessData* data, const Event* e) {
    if (e->type != EVENT_NOTE_ON && e->type != EVENT_NOTE_OFF) return;
    const int32_t at = __atomic_load_n(&g_note_log_count, __ATOMIC_RELAXED);
    if (at >= DTP_NOTE_LOG_CAPACITY) return;
    DtpNoteEvent* entry = &g_note_log[at];
    // A block that starts at project sample 48000 with a note at offset 12 logs 48012.
    entry->sample = data->context ? data->context->project_time_samples + e->sample_offset : -1;
    entry->pitch = e->type == EVENT_NOTE_ON ? e->u.note_on.pitch : e->u.note_off.pitch;
    entry->on = e->type == EVENT_NOTE_ON && e->u.note_on.velocity > 0.0f;
    // The release store comes after the entry is complete and pairs with the acquire load in
    // dtp_test_note_event_count. A reader that sees the new count therefore also sees the entry's
    // contents.
    __atomic_store_n(&g_note_log_count, at + 1, __ATOMIC_RELEASE);
}

// Keeps a single voice in which the newest note wins. After 60 on, 64 on and 60 off, note 64 goes
// on sounding, because a note-off counts only when its pitch is the one being played.
static void synth_event(Object* object, const Event* e, void* output_events) {
#if defined(DTP_NOTE_ID_VOICES)
    voice_event(object, e);
#endif
    if (e->type == EVENT_NOTE_ON && e->u.note_on.velocity > 0.0f) {
        object->note = e->u.note_on.pitch;
        object->amplitude = e->u.note_on.velocity;
    } else if ((e->type == EVENT_NOTE_ON || e->type == EVENT_NOTE_OFF) && e->u.note_on.pitch == object->note) {
        object->note = -1;
        object->amplitude = 0.0;
    }
#ifdef DTP_MIDI_OUTPUT
    if (output_events != NULL && (e->type == EVENT_NOTE_ON || e->type == EVENT_NOTE_OFF)) {
        // A copy, so the changed bus index does not reach the host's input list. The event keeps
        // its sample offset and goes to the first output bus.
        Event echo = *e;
        echo.bus_index = 0;
        VCALL(EventListVtbl, output_events, add_event, &echo);
        // Each note-on is followed by a controller event at the same offset whose value is the
        // pitch, so a test can tie the two together. Note-offs are only echoed.
        if (e->type == EVENT_NOTE_ON) {
            Event cc;
            memset(&cc, 0, sizeof cc);
            cc.sample_offset = e->sample_offset;
            cc.type = EVENT_LEGACY_MIDI_CC_OUT;
            cc.u.midi_cc_out.control_number = 1;
            cc.u.midi_cc_out.channel = (int8_t)e->u.note_on.channel;
            cc.u.midi_cc_out.value = (int8_t)(e->u.note_on.pitch & 127);
            VCALL(EventListVtbl, output_events, add_event, &cc);
        }
    }
#else
    (void)output_events;
#endif
}

// Walks through the block sample by sample and handles the events due at a sample before rendering
// it, so notes start and stop exactly at their offsets.
static void process_synth(Object* object, ProcessData* data) {
    void* events = data->input_events;
    int32_t count = events ? VCALL0(EventListVtbl, events, get_event_count) : 0;
    int32_t next = 0;
    Event e;
    float* left = bus_channel(data->outputs, data->num_outputs, 0, 0);
    float* right = bus_channel(data->outputs, data->num_outputs, 0, 1);
    const float* side = bus_channel(data->inputs, data->num_inputs, 1, 0);
    // Keeps the phase step finite if the host processes without having set a sample rate.
    double rate = object->sample_rate > 0.0 ? object->sample_rate : 48000.0;
    for (int32_t i = 0; i < data->num_samples; ++i) {
        // The events have to be sorted by offset, because the loop stops at the first one that is
        // not yet due. That one is fetched again at the next sample, and next moves on only after
        // an event has been handled.
        while (next < count && VCALL(EventListVtbl, events, get_event, next, &e) == RESULT_OK && e.sample_offset <= i) {
            log_note(data, &e);
            synth_event(object, &e, data->output_events);
            ++next;
        }
        double sample = 0.0;
#if defined(DTP_NOTE_ID_VOICES)
        sample = voices_sample(object, rate);
#else
        if (object->note >= 0) {
            // Maps 0..1 to -2..+2 semitones: 0.5 bends nothing, and 1.0 raises note 69 from 440 Hz
            // to about 493.9 Hz.
            double bend = (object->params[1] - 0.5) * 4.0;
            double frequency = 440.0 * pow(2.0, (object->note - 69 + bend) / 12.0);
            sample = sin(object->phase) * object->amplitude * object->params[0];
            object->phase = fmod(object->phase + 2.0 * kPi * frequency / rate, 2.0 * kPi);
        }
#endif
        // The mono side-chain is added to both output channels, whether or not a note is sounding.
        if (side) sample += side[i];
        if (left) left[i] = (float)sample;
        if (right) right[i] = (float)sample;
    }
    // Events whose offset lies at or past the end of the block are handled here. Without this a
    // note-off placed there would be lost and its note would sound on.
    while (next < count && VCALL(EventListVtbl, events, get_event, next, &e) == RESULT_OK) {
        log_note(data, &e);
        synth_event(object, &e, data->output_events);
        ++next;
    }
}

/* Set by dtp_test_set_process_result: what process() answers after its work. */
static tresult g_process_result = RESULT_OK;
// Counts calls across all instances, including those without samples or without data.
static int64_t g_process_calls;
/* The process context of the last call that had one, for dtp_test_last_context. */
static ProcessContext g_last_context;

/* Set by dtp_test_hold_process. */
static int32_t g_hold_process_ms;
/* Set by dtp_test_latency_from_first_process: the latency the next process
 * call with samples sets, or -1. */
static int64_t g_first_process_latency = -1;

// Takes the parameter changes, then either returns early for a call without samples or renders by
// behaviour. The forced crash and the forced failure come after rendering, so the output buffers
// are already written when they strike.
static tresult processor_process(void* self, ProcessData* data) {
    Object* object = owner_of(self);
    __atomic_add_fetch(&g_process_calls, 1, __ATOMIC_RELAXED);
    if (data == NULL) return RESULT_INVALID_ARGUMENT;
    if (data->context != NULL) g_last_context = *data->context;
#ifdef DTP_ARA
    dtp_ara_process();
#endif
    int32_t gain_offset = -1;
    double gain_value = 0.0;
    take_parameter_changes(object, data->input_parameter_changes, &gain_offset, &gain_value);
    // A call without samples serves to deliver parameter changes. The gain has to be stored here
    // because process_gain will not run. Such calls do not count towards the forced failure or
    // crash and always succeed.
    if (data->num_samples == 0) {
        if (gain_offset >= 0) object->params[0] = gain_value;
#if defined(DTP_EDIT_DURING_FLUSH)
        /* The editor moves a control while the host flushes parameter changes. */
        if (object->handler) VCALL(ComponentHandlerVtbl, object->handler, perform_edit, DTP_SYNTH_PARAM_LEVEL, 0.5);
#endif
        return RESULT_OK;
    }
    const int32_t hold_ms = __atomic_load_n(&g_hold_process_ms, __ATOMIC_RELAXED);
    if (hold_ms > 0) sleep_ms(hold_ms);
    // The exchange reads the request and clears it in one step, so a single process call acts on
    // it even when several instances are processing.
    const int64_t first_latency = __atomic_exchange_n(&g_first_process_latency, -1, __ATOMIC_ACQ_REL);
    if (first_latency >= 0) {
        /* As JUCE plug-ins that set their latency while they process do. */
        __atomic_store_n(&g_latency_answer, first_latency, __ATOMIC_RELAXED);
        // The new latency is already stored at this point, so a host that asks for it from within
        // restart_component gets the new answer.
        Object* controller = g_last_controller;
        if (controller != NULL && controller->handler != NULL) {
            VCALL(ComponentHandlerVtbl, controller->handler, restart_component, RESTART_LATENCY_CHANGED);
        }
    }
    switch (object->behaviour) {
    case BEH_GAIN: process_gain(object, data, gain_offset, gain_value); break;
    case BEH_SYNTH: process_synth(object, data); break;
    default:
#if defined(DTP_SURROUND_OUTPUT)
        // Leaves the switch here, so this build does not go on to process_plain.
        process_surround(object, data);
        break;
#endif
        process_plain(object, data);
        break;
    }
    // The counter is compared before it is raised: with a setting of 3, the values 0, 1 and 2 pass
    // and the fourth call with samples faults. While the setting is -1 the counter does not move.
    if (object->crash_process_after >= 0 && object->crash_counted_blocks++ >= object->crash_process_after) {
        /* An address in the never-mapped first page, as a plug-in that reads
         * through a member of a null object does. */
        *(volatile int*)(uintptr_t)64 = 1;
    }
    // With a setting of 2 the first two calls succeed and the third and all later ones answer with
    // the error, although they have rendered their audio.
    if (object->fail_process_after >= 0 && object->processed_blocks++ >= object->fail_process_after) {
        return RESULT_INVALID_ARGUMENT;
    }
    // Replaces only the answer; the work has been done as usual.
    return __atomic_load_n(&g_process_result, __ATOMIC_RELAXED);
}

static uint32_t processor_get_tail_samples(void* self) {
    (void)self;
    return 0;
}

static const AudioProcessorVtbl kProcessorVtbl = {
    {object_query_interface, object_add_ref, object_release},
    processor_set_bus_arrangements,
    processor_get_bus_arrangement,
    processor_can_process_sample_size,
    processor_get_latency_samples,
    processor_setup_processing,
    processor_set_processing,
    processor_process,
    processor_get_tail_samples,
};

/* ----------------------------------------------------------- controller -- */

static tresult controller_initialize(void* self, void* context) { return plugin_initialize(owner_of(self), context); }
static tresult controller_terminate(void* self) { return plugin_terminate(owner_of(self)); }

// Takes the component's state in the form write_param_state produced, so the controller shows the
// values the component runs with.
static tresult controller_set_component_state(void* self, void* stream) {
    dtp_log("controller setComponentState");
#if defined(DTP_CONTROLLER_STATE_NOT_IMPLEMENTED)
    (void)self;
    (void)stream;
    return RESULT_NOT_IMPLEMENTED;
#endif
    return read_param_state(owner_of(self), stream);
}

/* Controller state: "DTPC" and the editor scale. */
static tresult controller_set_state(void* self, void* stream) {
    Object* object = owner_of(self);
    dtp_log("controller setState");
    if (stream == NULL) return RESULT_INVALID_ARGUMENT;
    uint8_t bytes[8];
    // The eight bytes are read in one go, so a short or foreign stream is refused before the scale
    // is touched.
    if (read_bytes(stream, bytes, 8) != RESULT_OK || memcmp(bytes, "DTPC", 4) != 0) return RESULT_FALSE;
    memcpy(&object->ui_scale, bytes + 4, 4);
    return RESULT_OK;
}

static tresult controller_get_state(void* self, void* stream) {
    Object* object = owner_of(self);
    dtp_log("controller getState");
#if defined(DTP_CONTROLLER_STATE_NOT_IMPLEMENTED)
    (void)object;
    (void)stream;
    return RESULT_NOT_IMPLEMENTED;
#endif
    if (stream == NULL) return RESULT_INVALID_ARGUMENT;
    // The last four bytes start as zero and are overwritten with the scale in the machine's own
    // byte order, as controller_set_state expects it.
    uint8_t bytes[8] = {'D', 'T', 'P', 'C'};
    memcpy(bytes + 4, &object->ui_scale, 4);
    return write_bytes(stream, bytes, 8);
}

static int32_t controller_get_parameter_count(void* self) { return param_count(owner_of(self)->behaviour); }

static tresult controller_get_parameter_info(void* self, int32_t index, ParameterInfo* info) {
    const Object* object = owner_of(self);
    // The index runs over all parameters, including the one whose description fails on the next
    // test. A host therefore gets an error in the middle of the list and has to go on to the later
    // ones.
    if (info == NULL || index < 0 || index >= param_count(object->behaviour)) return RESULT_INVALID_ARGUMENT;
    const ParamSpec* spec = &param_specs(object->behaviour)[index];
    if (spec->info_fails) return RESULT_FALSE;
    memset(info, 0, sizeof *info);
    info->id = spec->id;
    ascii_to_utf16(info->title, 128, spec->title);
    ascii_to_utf16(info->short_title, 128, spec->title);
    ascii_to_utf16(info->units, 128, spec->units);
    info->step_count = spec->step_count;
    info->default_normalized_value = spec->default_value;
    info->flags = spec->flags;
    return RESULT_OK;
}

// Shows the normalised value with two decimals for any id, so 0.5 reads "0.50". The buffer has to
// hold 128 code units.
static tresult controller_get_param_string_by_value(void* self, uint32_t id, double value, tchar* string) {
    (void)self;
    (void)id;
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    ascii_to_utf16(string, 128, text);
    return RESULT_OK;
}

static tresult controller_get_param_value_by_string(void* self, uint32_t id, tchar* string, double* value) {
    (void)self;
    (void)id;
    (void)string;
    (void)value;
    return RESULT_NOT_IMPLEMENTED;
}

// Plain and normalised values are the same here, so the conversion in either direction returns its
// argument.
static double controller_normalized_to_plain(void* self, uint32_t id, double value) {
    (void)self;
    (void)id;
    return value;
}

static double controller_plain_to_normalized(void* self, uint32_t id, double value) {
    (void)self;
    (void)id;
    return value;
}

static double controller_get_param_normalized(void* self, uint32_t id) {
    const Object* object = owner_of(self);
    int32_t index = param_index(object, id);
    // An unknown id reads as 0.0 and cannot be told apart from a parameter that is 0.
    // dtp_test_controller_value answers -1 in that case.
    return index < 0 ? 0.0 : object->params[index];
}

/* The thread of the latest setParamNormalized, for dtp_test_set_param_thread. */
static unsigned long g_set_param_thread;

// Stores the value unclamped and notes the calling thread. An unknown id is refused before either
// happens, so it leaves no trace in the recorded thread.
static tresult controller_set_param_normalized(void* self, uint32_t id, double value) {
    Object* object = owner_of(self);
    int32_t index = param_index(object, id);
    if (index < 0) return RESULT_INVALID_ARGUMENT;
    object->params[index] = value;
    __atomic_store_n(&g_set_param_thread, (unsigned long)pthread_self(), __ATOMIC_RELEASE);
    // The value is already stored, so a host that reads the parameter while handling the restart
    // sees the new one.
    if (__atomic_load_n(&g_restart_from, __ATOMIC_RELAXED) == DTP_RESTART_FROM_SET_PARAM) {
        ask_restart_holding_the_lock(object->handler);
    }
    return RESULT_OK;
}

static tresult controller_set_component_handler(void* self, void* handler) {
    Object* object = owner_of(self);
    dtp_log("setComponentHandler %s", handler ? "set" : "null");
    // Referenced before the old handler is released: if the host sets the same handler again, the
    // other order could drop its last reference.
    if (handler) VUNKNOWN(handler)->add_ref(handler);
    if (object->handler) VUNKNOWN(object->handler)->release(object->handler);
    object->handler = handler;
    return RESULT_OK;
}

#ifdef DTP_EDITOR
void* dtp_editor_view_create(const char* name); /* test_editor_view.c */
#endif

// A build without the editor answers NULL for any name. With it, the decision about the name lies
// with dtp_editor_view_create, and the caller owns the returned reference.
static void* controller_create_view(void* self, const char* name) {
    (void)self;
    dtp_log("createView %s", name ? name : "(null)");
#ifdef DTP_EDITOR
    return dtp_editor_view_create(name);
#else
    return NULL;
#endif
}

static const EditControllerVtbl kControllerVtbl = {
    {object_query_interface, object_add_ref, object_release},
    controller_initialize,
    controller_terminate,
    controller_set_component_state,
    controller_set_state,
    controller_get_state,
    controller_get_parameter_count,
    controller_get_parameter_info,
    controller_get_param_string_by_value,
    controller_get_param_value_by_string,
    controller_normalized_to_plain,
    controller_plain_to_normalized,
    controller_get_param_normalized,
    controller_set_param_normalized,
    controller_set_component_handler,
    controller_create_view,
};

/* ---------------------------------------------------------- connection -- */

/* On connect the controller greets the component with a message made through
 * the host context, so the host's message objects are used for real. */
static void send_hello(Object* object, void* peer) {
    // The host context is stored by plugin_initialize, so a controller connected before it was
    // initialised sends no greeting.
    if (object->host_context == NULL) return;
    void* message = NULL;
    void* host = object->host_context;
    if (VCALL(HostApplicationVtbl, host, create_instance, IID_MESSAGE, IID_MESSAGE, &message) != RESULT_OK ||
        message == NULL) {
        return;
    }
    VCALL(MessageVtbl, message, set_message_id, "dtp-hello");
    void* attributes = VCALL0(MessageVtbl, message, get_attributes);
    if (attributes) VCALL(AttributeListVtbl, attributes, set_int, "value", 42);
    // Delivered during the connect call, so the peer's notify runs before connect returns to the
    // host.
    VCALL(ConnectionPointVtbl, peer, notify, message);
    // Gives up the reference from create_instance. A receiver that wants to keep the message has
    // to take its own.
    VUNKNOWN(message)->release(message);
}

// Accepts one peer at a time; a second connect fails until the first is disconnected. The peer is
// referenced, so two halves connected directly keep each other alive until disconnect is called.
static tresult connection_connect(void* self, void* other) {
    Object* object = owner_of(self);
    if (other == NULL) return RESULT_INVALID_ARGUMENT;
    if (object->peer) return RESULT_FALSE;
    VUNKNOWN(other)->add_ref(other);
    // Stored before the greeting goes out, so the connection is already in place if the peer
    // reacts to the message.
    object->peer = other;
    dtp_log("connect %s", (object->roles & ROLE_COMPONENT) ? "component" : "controller");
    if (object->roles & ROLE_CONTROLLER) send_hello(object, other);
    return RESULT_OK;
}

static tresult connection_disconnect(void* self, void* other) {
    Object* object = owner_of(self);
    dtp_log("disconnect %s", (object->roles & ROLE_COMPONENT) ? "component" : "controller");
    // The pointer has to be the very one given to connect. Anything else, or a second disconnect,
    // fails and changes nothing.
    if (object->peer == NULL || object->peer != other) return RESULT_FALSE;
    VUNKNOWN(object->peer)->release(object->peer);
    object->peer = NULL;
    return RESULT_OK;
}

// Writes what arrived to the log, so a greeting appears as "notify dtp-hello value=42". The value
// stays -1 when there are no attributes or no such entry.
static tresult connection_notify(void* self, void* message) {
    (void)self;
    if (message == NULL) return RESULT_INVALID_ARGUMENT;
    const char* id = VCALL0(MessageVtbl, message, get_message_id);
    void* attributes = VCALL0(MessageVtbl, message, get_attributes);
    int64_t value = -1;
    if (attributes) VCALL(AttributeListVtbl, attributes, get_int, "value", &value);
    dtp_log("notify %s value=%lld", id ? id : "(null)", (long long)value);
    return RESULT_OK;
}

static const ConnectionPointVtbl kConnectionVtbl = {
    {object_query_interface, object_add_ref, object_release},
    connection_connect,
    connection_disconnect,
    connection_notify,
};

/* ---------------------------------------------------------- midi mapping -- */

static tresult mapping_get_assignment(void* self, int32_t bus, int16_t channel, int16_t controller, uint32_t* id) {
    const Object* object = owner_of(self);
    // Every behaviour has a single event input, so no other bus can be mapped.
    if (id == NULL || bus != 0) return RESULT_FALSE;
    if (object->behaviour == BEH_GAIN || object->behaviour == BEH_CONTROLLER) {
        // The gain follows controller 7 on any channel, while the synth's level follows controller
        // 74 on the first channel alone.
        if (controller == 7) {
            *id = DTP_GAIN_PARAM_GAIN;
            return RESULT_OK;
        }
        return RESULT_FALSE;
    }
    if (controller == 74 && channel == 0) {
        *id = DTP_SYNTH_PARAM_LEVEL;
        return RESULT_OK;
    }
    // Number 129 stands for pitch bend in this interface, beyond the 0 to 127 of ordinary
    // controllers. It is accepted on any channel.
    if (controller == 129) {
        *id = DTP_SYNTH_PARAM_BEND;
        return RESULT_OK;
    }
    return RESULT_FALSE;
}

static const MidiMappingVtbl kMappingVtbl = {
    {object_query_interface, object_add_ref, object_release},
    mapping_get_assignment,
};

/* -------------------------------------------------------------- factory -- */

static uint32_t g_factory_refcount;
static void* g_factory_host_context; /* counted; given through setHostContext */

// One table serves the older and newer factory interfaces, so the same pointer is returned for
// each. Which ids are answered depends on the build, and that is how a bundle passes for one with
// an older factory.
static tresult factory_query_interface(void* self, const uint8_t* iid, void** obj) {
    bool answers = iid_is(iid, IID_FUNKNOWN) || iid_is(iid, IID_PLUGIN_FACTORY);
#ifndef DTP_NO_FACTORY2
    answers = answers || iid_is(iid, IID_PLUGIN_FACTORY2);
#endif
#if defined(DTP_UNICODE_CLASSES_ONLY) || defined(DTP_LOSSY_NARROW_RECORDS)
    answers = answers || iid_is(iid, IID_PLUGIN_FACTORY3);
#endif
    if (!answers) {
        *obj = NULL;
        return RESULT_NO_INTERFACE;
    }
    __atomic_add_fetch(&g_factory_refcount, 1, __ATOMIC_ACQ_REL);
    *obj = self;
    return RESULT_OK;
}

static uint32_t factory_add_ref(void* self) {
    (void)self;
    return __atomic_add_fetch(&g_factory_refcount, 1, __ATOMIC_ACQ_REL);
}

static uint32_t factory_release(void* self) {
    (void)self;
    uint32_t left = __atomic_sub_fetch(&g_factory_refcount, 1, __ATOMIC_ACQ_REL);
    // The factory stays usable afterwards: a new GetPluginFactory call starts counting from zero
    // again. The context pointer is cleared so that it is not released twice.
    if (left == 0) {
        dtp_log("factory released");
        if (g_factory_host_context) VUNKNOWN(g_factory_host_context)->release(g_factory_host_context);
        g_factory_host_context = NULL;
    }
    return left;
}

static void copy_text(char* out, size_t capacity, const char* text) {
    /* A text as long as the field is stored without a terminating zero. */
    size_t length = strlen(text);
    // Copies the text's own bytes and adds no zero. A shorter text therefore ends properly only if
    // the field was cleared beforehand, as factory_get_factory_info does with its record.
    memcpy(out, text, length < capacity ? length : capacity);
}

static tresult factory_get_factory_info(void* self, PFactoryInfo* info) {
    (void)self;
#ifdef DTP_FACTORY_INFO_FAILS
    (void)info;
    return RESULT_FALSE;
#else
    memset(info, 0, sizeof *info);
    copy_text(info->vendor, sizeof info->vendor, "DTP Factory Vendor");
    copy_text(info->url, sizeof info->url, "https://example.invalid/dtp");
    copy_text(info->email, sizeof info->email, "dtp@example.invalid");
    info->flags = 1 << 4;
    return RESULT_OK;
#endif
}

static int32_t factory_count_classes(void* self) {
    (void)self;
    return g_class_count;
}

#ifdef DTP_UNICODE_CLASSES_ONLY
// Sends the host to the wide records: both 8-bit description calls fail for each class, while the
// class count stays the same.
static const bool kNarrowRecordsFail = true;
#else
static const bool kNarrowRecordsFail = false;
#endif

/* A class text as an 8-bit record holds it: UTF-8 as it is, or with
 * DTP_LOSSY_NARROW_RECORDS every character beyond ASCII as one '?'. */
static void copy_narrow_text(char* out, size_t capacity, const char* text) {
#ifdef DTP_LOSSY_NARROW_RECORDS
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p != 0 && n < capacity; ++p) {
        // Bytes of the form 10xxxxxx continue a character whose first byte has already been
        // handled. The two bytes C3 BC of one letter so give one '?', and a four-byte character
        // gives one as well.
        if ((*p & 0xC0) == 0x80) continue;
        out[n++] = *p < 0x80 ? (char)*p : '?';
    }
#else
    copy_text(out, capacity, text);
#endif
}

static tresult factory_get_class_info(void* self, int32_t index, PClassInfo* info) {
    (void)self;
    if (info == NULL || index < 0 || index >= g_class_count) return RESULT_INVALID_ARGUMENT;
    const ClassSpec* spec = &g_classes[index];
    // A failing class is told apart from an empty one: here the call reports an error, on the next
    // line it reports success and leaves the record untouched.
    if (spec->info_fails || kNarrowRecordsFail) return RESULT_FALSE;
    if (spec->zero_record) return RESULT_OK;
    memcpy(info->cid, spec->cid, 16);
    info->cardinality = 0x7FFFFFFF;
    copy_text(info->category, sizeof info->category, spec->category);
    copy_narrow_text(info->name, sizeof info->name, spec->name);
    return RESULT_OK;
}

// The extended record repeats the short one and adds vendor, version and sub-categories. Name and
// vendor go through copy_narrow_text, as those are the texts that may hold characters beyond
// ASCII.
static tresult factory_get_class_info2(void* self, int32_t index, PClassInfo2* info) {
    (void)self;
    if (info == NULL || index < 0 || index >= g_class_count) return RESULT_INVALID_ARGUMENT;
    const ClassSpec* spec = &g_classes[index];
    if (spec->info_fails || kNarrowRecordsFail) return RESULT_FALSE;
    if (spec->zero_record) return RESULT_OK;
    memcpy(info->cid, spec->cid, 16);
    info->cardinality = 0x7FFFFFFF;
    copy_text(info->category, sizeof info->category, spec->category);
    copy_narrow_text(info->name, sizeof info->name, spec->name);
    copy_text(info->sub_categories, sizeof info->sub_categories, spec->sub_categories);
    copy_narrow_text(info->vendor, sizeof info->vendor, spec->vendor);
    copy_text(info->version, sizeof info->version, spec->version);
    copy_text(info->sdk_version, sizeof info->sdk_version, "VST 3.7.0");
    return RESULT_OK;
}

/* UTF-8 text as zero-terminated UTF-16, cut to the field. */
static void utf8_to_utf16(tchar* out, size_t capacity, const char* text) {
    size_t n = 0;
    const unsigned char* p = (const unsigned char*)text;
    // Leaves room for the terminating zero at each step, so capacity has to be at least 1.
    while (*p != 0 && n + 1 < capacity) {
        uint32_t c = *p++;
        // The first byte tells how many bytes follow, and the mask on the next line strips its
        // length bits. For F0 9D 84 9E three bytes follow and the code point comes to 0x1D11E.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        // Stops early at a byte that does not continue the character. The terminating zero is such
        // a byte, so a text cut off in mid-character is not read past its end.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            // A character above 0xFFFF needs two units and the zero a third. When they do not fit
            // the text ends here, so no half of a pair is left behind.
            if (n + 2 >= capacity) break;
            // Splits the remaining 20 bits into two halves of 10. For 0x1D11E the rest is 0xD11E,
            // which gives the pair 0xD834 and 0xDD1E.
            c -= 0x10000;
            out[n++] = (tchar)(0xD800 | (c >> 10));
            out[n++] = (tchar)(0xDC00 | (c & 0x3FF));
        } else {
            out[n++] = (tchar)c;
        }
    }
    out[n] = 0;
}

// Does not look at kNarrowRecordsFail, so it still answers in the build whose 8-bit records fail.
// Names and vendors are converted from UTF-8 in full.
static tresult factory_get_class_info_unicode(void* self, int32_t index, PClassInfoW* info) {
    (void)self;
    if (info == NULL || index < 0 || index >= g_class_count) return RESULT_INVALID_ARGUMENT;
    const ClassSpec* spec = &g_classes[index];
    if (spec->info_fails) return RESULT_FALSE;
    if (spec->zero_record) return RESULT_OK;
    memcpy(info->cid, spec->cid, 16);
    info->cardinality = 0x7FFFFFFF;
    copy_text(info->category, sizeof info->category, spec->category);
    utf8_to_utf16(info->name, 64, spec->name);
    copy_text(info->sub_categories, sizeof info->sub_categories, spec->sub_categories);
    utf8_to_utf16(info->vendor, 64, spec->vendor);
    utf8_to_utf16(info->version, 64, spec->version);
    utf8_to_utf16(info->sdk_version, 64, "VST 3.7.0");
    return RESULT_OK;
}

// Asks the context for the host's name for the log line, then keeps the context itself. A null
// context is accepted and clears the one held before.
static tresult factory_set_host_context(void* self, void* context) {
    (void)self;
    char ascii[129] = {0};
    void* host = NULL;
    if (context != NULL && VUNKNOWN(context)->query_interface(context, IID_HOST_APPLICATION, &host) == RESULT_OK) {
        tchar name[128] = {0};
        if (VCALL(HostApplicationVtbl, host, get_name, name) == RESULT_OK) {
            for (int i = 0; i < 128 && name[i] != 0; ++i) ascii[i] = (char)name[i];
        }
        // The host application interface was needed for the name alone, so its reference is
        // returned straight away.
        VUNKNOWN(host)->release(host);
    }
    // The new context is referenced before the old one is released, in case the host passes the
    // same one again.
    if (context) VUNKNOWN(context)->add_ref(context);
    if (g_factory_host_context) VUNKNOWN(g_factory_host_context)->release(g_factory_host_context);
    g_factory_host_context = context;
    dtp_log("setHostContext host=%s", ascii);
    return RESULT_OK;
}

// Creates the object, asks it for the wanted interface and then gives up the creator's reference.
// On failure the caller gets a null pointer, as long as it supplied a place for one.
static tresult factory_create_instance(void* self, const uint8_t* cid, const uint8_t* iid, void** obj) {
    (void)self;
    if (obj == NULL) return RESULT_INVALID_ARGUMENT;
    *obj = NULL;
    const ClassSpec* spec = cid ? find_class(cid) : NULL;
    // Rows with BEH_NONE are there to be listed; asking for one is answered like an unknown id.
    if (spec == NULL || spec->behaviour == BEH_NONE) {
        dtp_log("createInstance unknown class");
        return RESULT_FALSE;
    }
    // A controller class gets the controller role and the others the component role. A
    // single-object class adds the controller role on top, which makes all its interfaces
    // reachable from the one pointer.
    int roles = spec->behaviour == BEH_CONTROLLER ? ROLE_CONTROLLER : ROLE_COMPONENT;
    if (spec->single_object) roles |= ROLE_CONTROLLER;
    Object* object = object_create(spec, roles, spec->behaviour);
    if (object == NULL) return RESULT_FALSE;
    dtp_log("createInstance %s", spec->name);
    void* face = roles & ROLE_COMPONENT ? (void*)&object->component : (void*)&object->controller;
    tresult result = object_query_interface(face, iid, obj);
    // If the query succeeded, the caller's reference is the one that remains. If it failed, this
    // drops the last reference and frees the object, so nothing leaks.
    object_release(face);
    return result;
}

// The tables of the older factory interfaces are the beginning of this one, so callers that know
// only the older layout can use it too.
static const PluginFactory3Vtbl kFactoryVtbl = {
    {
        {factory_query_interface, factory_add_ref, factory_release},
        factory_get_factory_info,
        factory_count_classes,
        factory_get_class_info,
        factory_create_instance,
        factory_get_class_info2,
    },
    factory_get_class_info_unicode,
    factory_set_host_context,
};

// Has the shape of an interface pointer's target: a table pointer as the first member. Builds
// without a factory symbol or with a null factory never mention it, hence the attribute.
static __attribute__((unused)) struct {
    const PluginFactory3Vtbl* vtbl;
} g_factory = {&kFactoryVtbl};

/* ---------------------------------------------------------- entry points -- */

#include "probe_misbehaviour.h"

#ifndef DTP_NO_FACTORY_SYMBOL
// Each call adds a reference that the caller has to release. The object returned is the same every
// time.
EXPORT void* GetPluginFactory(void) {
#ifdef DTP_NULL_FACTORY
    dtp_log("GetPluginFactory null");
    return NULL;
#else
    dtp_log("GetPluginFactory");
    factory_add_ref(&g_factory);
    return &g_factory;
#endif
}
#endif

#ifndef DTP_NO_ENTRY
#ifdef DTP_MAC_ENTRY_NAMES
#define DTP_ENTRY_SYMBOL bundleEntry
#define DTP_EXIT_SYMBOL bundleExit
#else
#define DTP_ENTRY_SYMBOL ModuleEntry
#define DTP_EXIT_SYMBOL ModuleExit
#endif

// Logs before it misbehaves, so the entry line is in the log file even when the process ends
// inside this call. The handle is not kept.
EXPORT bool DTP_ENTRY_SYMBOL(void* handle) {
    dtp_log("entry %s", handle ? "handle" : "null");
#ifdef DTP_PROBE_MISBEHAVIOUR
    dtp_misbehave_in_entry();
#endif
#ifdef DTP_ENTRY_RETURNS_FALSE
    return false;
#else
    return true;
#endif
}

// Logs the call and nothing more: objects and the factory are released through their own counts,
// not here.
EXPORT bool DTP_EXIT_SYMBOL(void) {
    dtp_log("exit");
    return true;
}
#endif

/* ----------------------------------------------------------- test hooks -- */

/* Lets a test act as the plug-in's editor: one edit gesture through the
 * component handler of the newest controller. Returns performEdit's result,
 * or -100 when no handler is set. */
EXPORT int32_t dtp_test_perform_edit(uint32_t id, double value) {
    Object* object = g_last_controller;
    if (object == NULL || object->handler == NULL) return -100;
    int32_t index = param_index(object, id);
    // The controller's own value changes before the host hears of it, as a real editor would do.
    // An unknown id is still reported to the host, which allows a test to send one.
    if (index >= 0) object->params[index] = value;
    // The host expects the three calls in this order, with the edit enclosed by begin and end. The
    // results of the outer two are dropped.
    VCALL(ComponentHandlerVtbl, object->handler, begin_edit, id);
    tresult result = VCALL(ComponentHandlerVtbl, object->handler, perform_edit, id, value);
    VCALL(ComponentHandlerVtbl, object->handler, end_edit, id);
    return result;
}

/* Changes a controller value behind the host's back and reports it with
 * restartComponent. Returns its result, or -100 when no handler is set. */
EXPORT int32_t dtp_test_restart_component(uint32_t id, double value, int32_t flags) {
    Object* object = g_last_controller;
    if (object == NULL || object->handler == NULL) return -100;
    int32_t index = param_index(object, id);
    // Set before the notice, so a host that reads the parameters again from within the call finds
    // the new value.
    if (index >= 0) object->params[index] = value;
    return VCALL(ComponentHandlerVtbl, object->handler, restart_component, flags);
}

/* Where the plug-in asks for a restart with `flags` from now on
 * (DTP_RESTART_FROM_*; 0 nowhere). */
EXPORT void dtp_test_restart_from(int32_t where, int32_t flags) {
    // Takes effect at the next matching call on any thread and stays in force until it is changed.
    // Both values are atomic, as set-parameter calls may run on another thread than the test.
    __atomic_store_n(&g_restart_flags, flags, __ATOMIC_RELAXED);
    __atomic_store_n(&g_restart_from, where, __ATOMIC_RELAXED);
}

/* Makes the next process call with samples (of any instance) set the latency
 * every instance answers to `latency` and ask for a restart with
 * kLatencyChanged, from the processing thread. */
EXPORT void dtp_test_latency_from_first_process(int64_t latency) {
    // Used up by the first process call with samples, which puts -1 back. A negative value cancels
    // a request that has not been taken yet.
    __atomic_store_n(&g_first_process_latency, latency, __ATOMIC_RELEASE);
}

/* Makes every process call with samples take `ms` milliseconds longer from
 * now on, as a plug-in stuck in its processing; 0 ends it. */
EXPORT void dtp_test_hold_process(int32_t ms) { __atomic_store_n(&g_hold_process_ms, ms, __ATOMIC_RELAXED); }

/* Makes every instance answer `latency` to getLatencySamples from now on, as
 * a plug-in whose latency a setting changed does; -1 restores the variant's own. */
EXPORT void dtp_test_set_latency(int64_t latency) { __atomic_store_n(&g_latency_answer, latency, __ATOMIC_RELAXED); }

/* What the newest controller holds for a parameter (-1 for none), and the
 * thread that last set one of its values (0 before any). */
EXPORT double dtp_test_controller_value(uint32_t id) {
    const Object* object = g_last_controller;
    // A missing controller and an unknown id give the same answer. A stored value is returned as
    // it is, so "Overdrive" can read 1.5.
    const int32_t index = object ? param_index(object, id) : -1;
    return index < 0 ? -1.0 : object->params[index];
}
// The acquire load pairs with the release store in controller_set_param_normalized, which follows
// the write of the value. Seeing the thread's id thus means that the value it set is in place.
EXPORT unsigned long dtp_test_set_param_thread(void) { return __atomic_load_n(&g_set_param_thread, __ATOMIC_ACQUIRE); }

/* Makes every later process() with samples answer `result` after doing its work. */
EXPORT void dtp_test_set_process_result(int32_t result) { __atomic_store_n(&g_process_result, result, __ATOMIC_RELAXED); }

/* The number of process() calls of every instance so far. */
EXPORT int64_t dtp_test_process_calls(void) { return __atomic_load_n(&g_process_calls, __ATOMIC_RELAXED); }
// Copies a plain structure without any lock, so call it while no process call is running. Before
// the first call that had a context it gives zeros.
EXPORT void dtp_test_last_context(ProcessContext* out) { *out = g_last_context; }

/* The note log of test_note_log.h. */
EXPORT int32_t dtp_test_note_event_count(void) { return __atomic_load_n(&g_note_log_count, __ATOMIC_ACQUIRE); }

// Published entries are never changed, so they can be copied while processing goes on. With 10
// entries, first 8 and capacity 4, the result is 2; a negative first or one past the end copies
// nothing.
EXPORT int32_t dtp_test_note_events(DtpNoteEvent* out, int32_t first, int32_t capacity) {
    const int32_t count = dtp_test_note_event_count();
    int32_t copied = 0;
    for (int32_t i = first; i >= 0 && i < count && copied < capacity; ++i) out[copied++] = g_note_log[i];
    return copied;
}
