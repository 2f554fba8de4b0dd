/* The VST3 binary interface as the test bundles see it: plain C structs and
 * explicit function-pointer tables, written apart from the host's C++
 * declarations so that a layout mistake on either side shows up as a failing
 * call instead of being mirrored. Interface ids are spelled as the bytes they
 * occupy in memory on Linux. */
#ifndef DAW_VST3_TEST_ABI_H
#define DAW_VST3_TEST_ABI_H

#include <stddef.h>
#include <stdint.h>

typedef int32_t tresult;
typedef uint16_t tchar; /* one UTF-16 code unit */

enum {
    /* These are the values used where VST3 is not COM compatible, as on Linux; Windows builds use
       HRESULT codes instead. Success is zero and RESULT_FALSE is positive, so compare against
       RESULT_OK: a truth test reads backwards, and a check for negative values misses 1, 2 and 3. */
    RESULT_NO_INTERFACE = -1,
    RESULT_OK = 0,
    RESULT_FALSE = 1,
    RESULT_INVALID_ARGUMENT = 2,
    RESULT_NOT_IMPLEMENTED = 3
};

/* restartComponent flags. */
enum { RESTART_LATENCY_CHANGED = 1 << 3 };

/* Interface ids, byte by byte. */
static const uint8_t IID_FUNKNOWN[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
/* No table of its own goes with this id. Its two methods, initialize and terminate, are the first
   slots after the unknown part in both ComponentVtbl and EditControllerVtbl. Ids are static
   arrays, so each source file that includes this header has its own copy; compare the 16 bytes,
   not the addresses. */
static const uint8_t IID_PLUGIN_BASE[16] = {0x22, 0x88, 0x8D, 0xDB, 0x15, 0x6E, 0x45, 0xAE,
                                            0x83, 0x58, 0xB3, 0x48, 0x08, 0x19, 0x06, 0x25};
static const uint8_t IID_PLUGIN_FACTORY[16] = {0x7A, 0x4D, 0x81, 0x1C, 0x52, 0x11, 0x4A, 0x1F,
                                               0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F};
static const uint8_t IID_PLUGIN_FACTORY2[16] = {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B,
                                                0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};
static const uint8_t IID_PLUGIN_FACTORY3[16] = {0x45, 0x55, 0xA2, 0xAB, 0xC1, 0x23, 0x4E, 0x57,
                                                0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31};
static const uint8_t IID_COMPONENT[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                          0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
static const uint8_t IID_AUDIO_PROCESSOR[16] = {0x42, 0x04, 0x3F, 0x99, 0xB7, 0xDA, 0x45, 0x3C,
                                                0xA5, 0x69, 0xE7, 0x9D, 0x9A, 0xAE, 0xC3, 0x3D};
static const uint8_t IID_EDIT_CONTROLLER[16] = {0xDC, 0xD7, 0xBB, 0xE3, 0x77, 0x42, 0x44, 0x8D,
                                                0xA8, 0x74, 0xAA, 0xCC, 0x97, 0x9C, 0x75, 0x9E};
static const uint8_t IID_CONNECTION_POINT[16] = {0x70, 0xA4, 0x15, 0x6F, 0x6E, 0x6E, 0x40, 0x26,
                                                 0x98, 0x91, 0x48, 0xBF, 0xAA, 0x60, 0xD8, 0xD1};
static const uint8_t IID_MIDI_MAPPING[16] = {0xDF, 0x0F, 0xF9, 0xF7, 0x49, 0xB7, 0x46, 0x69,
                                             0xB6, 0x3A, 0xB7, 0x32, 0x7A, 0xDB, 0xF5, 0xE5};
static const uint8_t IID_HOST_APPLICATION[16] = {0x58, 0xE5, 0x95, 0xCC, 0xDB, 0x2D, 0x49, 0x69,
                                                 0x8B, 0x6A, 0xAF, 0x8C, 0x36, 0xA6, 0x64, 0xE5};
static const uint8_t IID_MESSAGE[16] = {0x93, 0x6F, 0x03, 0x3B, 0xC6, 0xC0, 0x47, 0xDB,
                                        0xBB, 0x08, 0x82, 0xF8, 0x13, 0xC1, 0xE6, 0x13};

/* Records. */
typedef struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
} PFactoryInfo;
/* 64 + 256 + 128 bytes of text plus a 4-byte flags field make 452, with no padding. The size
   checks stop compilation when a field is added, dropped or resized, but two same-sized fields
   that trade places would still pass. */
_Static_assert(sizeof(PFactoryInfo) == 452, "PFactoryInfo");

typedef struct PClassInfo {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
} PClassInfo;
_Static_assert(sizeof(PClassInfo) == 116, "PClassInfo");

typedef struct PClassInfo2 {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t class_flags;
    char sub_categories[128];
    char vendor[64];
    char version[64];
    char sdk_version[64];
} PClassInfo2;
_Static_assert(sizeof(PClassInfo2) == 440, "PClassInfo2");

/* The wide class record: name, vendor and versions in UTF-16. */
typedef struct PClassInfoW {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    /* The capacity is 64 code units, terminator included, which is 128 bytes; sizeof gives the
       byte figure and must not be used as a character limit. */
    tchar name[64];
    uint32_t class_flags;
    char sub_categories[128];
    tchar vendor[64];
    tchar version[64];
    tchar sdk_version[64];
} PClassInfoW;
_Static_assert(sizeof(PClassInfoW) == 696, "PClassInfoW");
/* 16 + 4 + 32 bytes, then 128 for the wide name, put class_flags at 180 and this field at 184. Had
   name been declared as char, it would land at 120. */
_Static_assert(offsetof(PClassInfoW, sub_categories) == 184, "PClassInfoW.sub_categories");
_Static_assert(offsetof(PClassInfoW, sdk_version) == 568, "PClassInfoW.sdk_version");

typedef struct BusInfo {
    int32_t media_type;
    int32_t direction;
    int32_t channel_count;
    tchar name[128];
    int32_t bus_type;
    uint32_t flags;
} BusInfo;
/* 12 bytes of integers, 256 bytes of name and 8 bytes of trailing fields give 276. */
_Static_assert(sizeof(BusInfo) == 276, "BusInfo");

typedef struct RoutingInfo {
    int32_t media_type;
    int32_t bus_index;
    int32_t channel;
} RoutingInfo;

typedef struct ProcessSetup {
    int32_t process_mode;
    int32_t symbolic_sample_size;
    int32_t max_samples_per_block;
    double sample_rate;
} ProcessSetup;
/* The three integers end at 12, and the double needs 8-byte alignment, so sample_rate sits at 16
   after 4 bytes of padding. Packing this struct would break the match. */
_Static_assert(sizeof(ProcessSetup) == 24, "ProcessSetup");

typedef struct AudioBusBuffers {
    int32_t num_channels;
    /* One bit per channel, lowest bit for channel 0; a stereo bus with both channels silent
       carries 3. */
    uint64_t silence_flags;
    /* Indexed by channel, then by sample. Only 32-bit samples are declared here, although the
       binary interface uses the same slot for 64-bit buffers, so symbolic_sample_size decides
       whether this type is valid. */
    float** channels;
} AudioBusBuffers;
/* The size counts on 8-byte pointers: 4 bytes of count, 4 of padding, then 8 and 8. A 32-bit build
   stops at this check. */
_Static_assert(sizeof(AudioBusBuffers) == 24, "AudioBusBuffers");

typedef struct ProcessContext {
    uint32_t state;
    double sample_rate;
    int64_t project_time_samples;
    int64_t system_time;
    int64_t continuous_time_samples;
    double project_time_music;
    double bar_position_music;
    double cycle_start_music;
    double cycle_end_music;
    double tempo;
    int32_t time_sig_numerator;
    int32_t time_sig_denominator;
    uint8_t chord_key_note;
    uint8_t chord_root_note;
    int16_t chord_mask;
    int32_t smpte_offset_subframes;
    /* This field and the next are a nested frame-rate struct in the C++ interface; written flat
       they occupy the same bytes, 96 to 103. */
    uint32_t frames_per_second;
    uint32_t frame_rate_flags;
    int32_t samples_to_next_clock;
} ProcessContext;
_Static_assert(sizeof(ProcessContext) == 112, "ProcessContext");
/* state takes 4 bytes plus 4 of padding, and eight 8-byte fields follow, so tempo lies at 8 + 64 =
   72. The last field ends at 108 and the struct is rounded up to 112. */
_Static_assert(offsetof(ProcessContext, tempo) == 72, "ProcessContext.tempo");

typedef struct ProcessData {
    int32_t process_mode;
    int32_t symbolic_sample_size;
    /* May be zero: VST3 hosts can call process with no audio just to deliver parameter changes. It
       must not exceed max_samples_per_block from the preceding setup_processing call. */
    int32_t num_samples;
    int32_t num_inputs;
    int32_t num_outputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    void* input_parameter_changes;  /* IParameterChanges */
    void* output_parameter_changes; /* IParameterChanges */
    void* input_events;             /* IEventList */
    void* output_events;            /* IEventList */
    /* Optional in VST3, so test for null before reading tempo or position. */
    ProcessContext* context;
} ProcessData;
/* Five integers end at 20, padding brings the first pointer to 24, and seven pointers of 8 bytes
   reach 80. */
_Static_assert(sizeof(ProcessData) == 80, "ProcessData");

/* The values have gaps, so they cannot serve as array indexes. 65535 is the largest value the
   16-bit type field can hold. */
enum { EVENT_NOTE_ON = 0, EVENT_NOTE_OFF = 1, EVENT_POLY_PRESSURE = 3, EVENT_LEGACY_MIDI_CC_OUT = 65535 };

typedef struct Event {
    int32_t bus_index;
    int32_t sample_offset;
    double ppq_position;
    uint16_t flags;
    uint16_t type;
    /* The type's record lies at offset 24; the largest is 24 bytes. */
    union {
        struct {
            int16_t channel;
            int16_t pitch;
            float tuning;
            float velocity;
            int32_t length;
            int32_t note_id;
        } note_on;
        struct {
            int16_t channel;
            int16_t pitch;
            /* Velocity comes straight after pitch here, at byte 4 of the record, whereas note_on
               has tuning there and velocity at byte 8. Read the member that matches type, or the
               numbers come out swapped. */
            float velocity;
            int32_t note_id;
            float tuning;
        } note_off;
        struct {
            int16_t channel;
            int16_t pitch;
            float pressure;
            int32_t note_id;
        } poly_pressure;
        struct {
            uint8_t control_number;
            int8_t channel;
            int8_t value;
            int8_t value2;
        } midi_cc_out;
        /* Sets the size and alignment of the union. The named records need only 4-byte alignment
           and at most 20 bytes; without this member the union would start at 20 and Event would
           shrink to 40 bytes. */
        uint64_t storage[3];
    } u;
} Event;
_Static_assert(sizeof(Event) == 48, "Event");
_Static_assert(offsetof(Event, u) == 24, "Event union");

typedef struct ParameterInfo {
    uint32_t id;
    tchar title[128];
    tchar short_title[128];
    tchar units[128];
    /* Zero means a continuous parameter; otherwise it is the number of steps, one less than the
       number of states. A value of 3 gives four states, at normalized 0, 1/3, 2/3 and 1. */
    int32_t step_count;
    double default_normalized_value;
    int32_t unit_id;
    int32_t flags;
} ParameterInfo;
_Static_assert(sizeof(ParameterInfo) == 792, "ParameterInfo");
_Static_assert(offsetof(ParameterInfo, default_normalized_value) == 776, "ParameterInfo default");

/* Function tables. Every method takes the interface pointer first. */
typedef struct FUnknownVtbl {
    /* On success the returned pointer carries a reference that the caller must release; an
       unsupported id yields RESULT_NO_INTERFACE. These three slots open every table below, and
       slot order is the contract: calls go by position, so inserting or reordering an entry
       redirects every later one to the wrong method. */
    tresult (*query_interface)(void* self, const uint8_t* iid, void** obj);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
} FUnknownVtbl;

typedef struct PluginFactoryVtbl {
    FUnknownVtbl unknown;
    tresult (*get_factory_info)(void* self, PFactoryInfo* info);
    int32_t (*count_classes)(void* self);
    tresult (*get_class_info)(void* self, int32_t index, PClassInfo* info);
    tresult (*create_instance)(void* self, const uint8_t* cid, const uint8_t* iid, void** obj);
    /* Belongs to the second factory version. An object that answers only to IID_PLUGIN_FACTORY
       need not have this slot, so query for IID_PLUGIN_FACTORY2 before calling it. */
    tresult (*get_class_info2)(void* self, int32_t index, PClassInfo2* info);
} PluginFactoryVtbl;

/* IPluginFactory3 continues the same table. */
typedef struct PluginFactory3Vtbl {
    PluginFactoryVtbl factory2;
    tresult (*get_class_info_unicode)(void* self, int32_t index, PClassInfoW* info);
    tresult (*set_host_context)(void* self, void* context);
} PluginFactory3Vtbl;

typedef struct ComponentVtbl {
    FUnknownVtbl unknown;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*get_controller_class_id)(void* self, uint8_t* cid);
    tresult (*set_io_mode)(void* self, int32_t mode);
    int32_t (*get_bus_count)(void* self, int32_t type, int32_t dir);
    /* C++ reference parameters are passed as addresses, which is why bus and similar arguments
       appear as plain pointers in these tables. */
    tresult (*get_bus_info)(void* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus);
    tresult (*get_routing_info)(void* self, RoutingInfo* in, RoutingInfo* out);
    tresult (*activate_bus)(void* self, int32_t type, int32_t dir, int32_t index, uint8_t state);
    tresult (*set_active)(void* self, uint8_t state);
    tresult (*set_state)(void* self, void* stream);
    tresult (*get_state)(void* self, void* stream);
} ComponentVtbl;

typedef struct AudioProcessorVtbl {
    FUnknownVtbl unknown;
    tresult (*set_bus_arrangements)(void* self, uint64_t* inputs, int32_t num_ins, uint64_t* outputs,
                                    int32_t num_outs);
    tresult (*get_bus_arrangement)(void* self, int32_t dir, int32_t index, uint64_t* arrangement);
    tresult (*can_process_sample_size)(void* self, int32_t size);
    uint32_t (*get_latency_samples)(void* self);
    tresult (*setup_processing)(void* self, ProcessSetup* setup);
    tresult (*set_processing)(void* self, uint8_t state);
    tresult (*process)(void* self, ProcessData* data);
    uint32_t (*get_tail_samples)(void* self);
} AudioProcessorVtbl;

typedef struct EditControllerVtbl {
    FUnknownVtbl unknown;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    /* Receives the state written by the component's get_state, so the controller can match its
       parameters to the processor; set_state below restores the controller's own data. */
    tresult (*set_component_state)(void* self, void* stream);
    tresult (*set_state)(void* self, void* stream);
    tresult (*get_state)(void* self, void* stream);
    int32_t (*get_parameter_count)(void* self);
    tresult (*get_parameter_info)(void* self, int32_t index, ParameterInfo* info);
    /* No size is passed: the buffer must hold 128 code units, as VST3 fixes it. */
    tresult (*get_param_string_by_value)(void* self, uint32_t id, double value, tchar* string);
    tresult (*get_param_value_by_string)(void* self, uint32_t id, tchar* string, double* value);
    double (*normalized_param_to_plain)(void* self, uint32_t id, double value);
    double (*plain_param_to_normalized)(void* self, uint32_t id, double value);
    double (*get_param_normalized)(void* self, uint32_t id);
    tresult (*set_param_normalized)(void* self, uint32_t id, double value);
    tresult (*set_component_handler)(void* self, void* handler);
    void* (*create_view)(void* self, const char* name);
} EditControllerVtbl;

typedef struct ConnectionPointVtbl {
    FUnknownVtbl unknown;
    tresult (*connect)(void* self, void* other);
    tresult (*disconnect)(void* self, void* other);
    tresult (*notify)(void* self, void* message);
} ConnectionPointVtbl;

typedef struct MidiMappingVtbl {
    FUnknownVtbl unknown;
    tresult (*get_midi_controller_assignment)(void* self, int32_t bus, int16_t channel, int16_t controller,
                                              uint32_t* id);
} MidiMappingVtbl;

/* Host-side objects the bundles call into. */
typedef struct HostApplicationVtbl {
    FUnknownVtbl unknown;
    tresult (*get_name)(void* self, tchar* name);
    tresult (*create_instance)(void* self, const uint8_t* cid, const uint8_t* iid, void** obj);
} HostApplicationVtbl;

typedef struct StreamVtbl {
    FUnknownVtbl unknown;
    tresult (*read)(void* self, void* buffer, int32_t bytes, int32_t* bytes_read);
    tresult (*write)(void* self, void* buffer, int32_t bytes, int32_t* bytes_written);
    tresult (*seek)(void* self, int64_t pos, int32_t mode, int64_t* result);
    tresult (*tell)(void* self, int64_t* pos);
} StreamVtbl;

typedef struct ComponentHandlerVtbl {
    FUnknownVtbl unknown;
    tresult (*begin_edit)(void* self, uint32_t id);
    tresult (*perform_edit)(void* self, uint32_t id, double value);
    tresult (*end_edit)(void* self, uint32_t id);
    /* The argument is a bit set, so test it with a mask: RESTART_LATENCY_CHANGED is 8, and other
       bits may be set beside it. */
    tresult (*restart_component)(void* self, int32_t flags);
} ComponentHandlerVtbl;

typedef struct EventListVtbl {
    FUnknownVtbl unknown;
    int32_t (*get_event_count)(void* self);
    tresult (*get_event)(void* self, int32_t index, Event* e);
    tresult (*add_event)(void* self, Event* e);
} EventListVtbl;

typedef struct ParameterChangesVtbl {
    FUnknownVtbl unknown;
    int32_t (*get_parameter_count)(void* self);
    /* The result is a value queue, to be called through ParamValueQueueVtbl, and it comes back
       directly instead of through a tresult. */
    void* (*get_parameter_data)(void* self, int32_t index);
    void* (*add_parameter_data)(void* self, const uint32_t* id, int32_t* index);
} ParameterChangesVtbl;

typedef struct ParamValueQueueVtbl {
    FUnknownVtbl unknown;
    uint32_t (*get_parameter_id)(void* self);
    int32_t (*get_point_count)(void* self);
    tresult (*get_point)(void* self, int32_t index, int32_t* offset, double* value);
    tresult (*add_point)(void* self, int32_t offset, double value, int32_t* index);
} ParamValueQueueVtbl;

typedef struct MessageVtbl {
    FUnknownVtbl unknown;
    const char* (*get_message_id)(void* self);
    void (*set_message_id)(void* self, const char* id);
    void* (*get_attributes)(void* self);
} MessageVtbl;

typedef struct AttributeListVtbl {
    FUnknownVtbl unknown;
    tresult (*set_int)(void* self, const char* id, int64_t value);
    tresult (*get_int)(void* self, const char* id, int64_t* value);
    tresult (*set_float)(void* self, const char* id, double value);
    tresult (*get_float)(void* self, const char* id, double* value);
    tresult (*set_string)(void* self, const char* id, const tchar* string);
    /* The limit is in bytes, not code units: a tchar buffer of 128 needs 256 here. */
    tresult (*get_string)(void* self, const char* id, tchar* string, uint32_t size_in_bytes);
    tresult (*set_binary)(void* self, const char* id, const void* data, uint32_t size);
    /* Hands back a pointer and a size rather than filling a buffer supplied by the caller. */
    tresult (*get_binary)(void* self, const char* id, const void** data, uint32_t* size);
} AttributeListVtbl;

/* Calls method `m` of table type `T` on the object `p`. */
#define VCALL(T, p, m, ...) ((*(const T* const*)(p))->m((p), __VA_ARGS__))
/* Separate from VCALL because an empty argument list would leave a trailing comma there. Both read
   the table pointer from the object's first word and evaluate p twice, so pass no expression with
   side effects. The cast turns off type checking: T must match the interface that p was obtained
   for. */
#define VCALL0(T, p, m) ((*(const T* const*)(p))->m((p)))
/* Works on any interface pointer because each table starts with FUnknownVtbl. It yields only the
   table, so the object is still passed by hand, as in VUNKNOWN(p)->release(p). */
#define VUNKNOWN(p) (*(const FUnknownVtbl* const*)(p))

#endif
