/* A null VST3 effect for measuring the host's own cost per block: one object
 * that is component, processor and edit controller, with stereo audio in and
 * out, one event input and DAW_VST3_NULL_PARAMS parameters (read when an
 * instance is made; default 0). process() looks at the block's events and
 * parameter changes and writes nothing. */

#include "vst3_abi.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

/* GetPluginFactory hands out one static factory, whose create_instance allocates a NullPlugin
   holding three interface faces. Each face pairs a method table with a pointer back to the object,
   so a call through any of them reaches the same reference count, parameter count and handler. The
   query function moves a caller from one face to another, and the release that brings the shared
   count to zero frees the object. Most other methods return fixed answers or fill in descriptions,
   so little besides the count, the handler and the seen field changes after creation. */
#define EXPORT __attribute__((visibility("default")))
/* Exactly 16 characters, the size of a class id. It is copied and compared as 16 raw bytes, so the
   terminating zero plays no part, and a replacement must keep the length. */
#define NULL_CID "DTPNullProcessor"

/* The table pointer has to stay first, because a caller finds the methods through the first
   pointer of the interface it holds. */
typedef struct NullFace {
    const void* vtbl;
    struct NullPlugin* owner;
} NullFace;

typedef struct NullPlugin {
    NullFace component, processor, controller;
    uint32_t refcount;
    int32_t param_count;
    void* handler; /* counted */
    volatile int32_t seen; /* keeps the reads of process() */
} NullPlugin;

static const ComponentVtbl kNullComponent;
static const AudioProcessorVtbl kNullProcessor;
static const EditControllerVtbl kNullController;

/* Works only on a pointer to one of the three faces. The factory has no owner field, which is why
   it needs its own query and reference functions. */
static NullPlugin* owner(void* face) { return ((NullFace*)face)->owner; }
static bool is(const uint8_t* iid, const uint8_t* expected) { return memcmp(iid, expected, 16) == 0; }

static uint32_t add_ref(void* self) { return __atomic_add_fetch(&owner(self)->refcount, 1, __ATOMIC_ACQ_REL); }

static uint32_t release(void* self) {
    NullPlugin* plugin = owner(self);
    /* The atomic result is the new count, so with releases on several threads only one of them
       sees zero and frees the object. */
    uint32_t left = __atomic_sub_fetch(&plugin->refcount, 1, __ATOMIC_ACQ_REL);
    if (left == 0) {
        /* Gives back the reference set_handler took. This must come before the free, since the
           pointer lives inside the object. */
        if (plugin->handler) VUNKNOWN(plugin->handler)->release(plugin->handler);
        free(plugin);
    }
    return left;
}

static tresult query(void* self, const uint8_t* iid, void** obj) {
    NullPlugin* plugin = owner(self);
    NullFace* face = NULL;
    /* The base ids yield the component face whichever face was asked, so a host comparing FUnknown
       pointers sees a single object. */
    if (is(iid, IID_FUNKNOWN) || is(iid, IID_PLUGIN_BASE) || is(iid, IID_COMPONENT)) face = &plugin->component;
    else if (is(iid, IID_AUDIO_PROCESSOR)) face = &plugin->processor;
    else if (is(iid, IID_EDIT_CONTROLLER)) face = &plugin->controller;
    if (face == NULL) {
        *obj = NULL;
        return RESULT_NO_INTERFACE;
    }
    /* The count belongs to the whole object, so a reference added here may be released through a
       different face. */
    add_ref(face);
    *obj = face;
    return RESULT_OK;
}

static tresult ok_context(void* self, void* context) {
    (void)self;
    (void)context;
    return RESULT_OK;
}
static tresult ok0(void* self) {
    (void)self;
    return RESULT_OK;
}
/* Leaves cid unwritten and returns false: there is no separate controller class, and the
   controller is reached by querying this same object. */
static tresult no_controller_class(void* self, uint8_t* cid) {
    (void)self;
    (void)cid;
    return RESULT_FALSE;
}
static tresult not_implemented_i32(void* self, int32_t value) {
    (void)self;
    (void)value;
    return RESULT_NOT_IMPLEMENTED;
}
static int32_t bus_count(void* self, int32_t type, int32_t dir) {
    (void)self;
    /* Type 0 is audio, with one bus each way. Any other type is treated as events, with one input
       and no output. */
    if (type == 0) return 1;
    return dir == 0 ? 1 : 0;
}
static tresult bus_info(void* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus) {
    /* Testing for index 0 also rejects negative values. The count then rejects missing buses: type
       1 with direction 1 has a count of 0, and 0 >= 0 fails the call. */
    if (bus == NULL || index != 0 || index >= bus_count(self, type, dir)) return RESULT_INVALID_ARGUMENT;
    memset(bus, 0, sizeof *bus);
    bus->media_type = type;
    bus->direction = dir;
    bus->channel_count = type == 0 ? 2 : 16;
    bus->flags = 1;
    return RESULT_OK;
}
static tresult routing(void* self, RoutingInfo* in, RoutingInfo* out) {
    (void)self;
    (void)in;
    (void)out;
    return RESULT_NOT_IMPLEMENTED;
}
static tresult activate_bus(void* self, int32_t type, int32_t dir, int32_t index, uint8_t state) {
    (void)self;
    (void)type;
    (void)dir;
    (void)index;
    (void)state;
    return RESULT_OK;
}
static tresult set_flag(void* self, uint8_t state) {
    (void)self;
    (void)state;
    return RESULT_OK;
}
/* Fills the state slots of both the component and the controller. The stream is neither read nor
   written, so saved state is empty. */
static tresult stream_ok(void* self, void* stream) {
    (void)self;
    (void)stream;
    return RESULT_OK;
}

/* The entries are positional and must follow the slot order of ComponentVtbl; two functions with
   the same signature could be swapped without a compile error. */
static const ComponentVtbl kNullComponent = {
    {query, add_ref, release}, ok_context, ok0, no_controller_class, not_implemented_i32, bus_count, bus_info,
    routing, activate_bus, set_flag, stream_ok, stream_ok,
};

static tresult set_arrangements(void* self, uint64_t* in, int32_t num_in, uint64_t* out, int32_t num_out) {
    (void)self;
    (void)in;
    (void)num_in;
    (void)out;
    (void)num_out;
    return RESULT_OK;
}
static tresult get_arrangement(void* self, int32_t dir, int32_t index, uint64_t* arrangement) {
    (void)self;
    (void)dir;
    if (arrangement == NULL || index != 0) return RESULT_INVALID_ARGUMENT;
    *arrangement = 3;
    return RESULT_OK;
}
static tresult sample_size(void* self, int32_t size) {
    (void)self;
    return size == 0 ? RESULT_OK : RESULT_FALSE;
}
static uint32_t zero_u32(void* self) {
    (void)self;
    return 0;
}
static tresult setup(void* self, ProcessSetup* s) {
    (void)self;
    return s != NULL && s->symbolic_sample_size == 0 ? RESULT_OK : RESULT_FALSE;
}

/* With 3 events and 2 changed parameters, seen becomes 5. Either list may be null and then adds
   nothing. */
static tresult process(void* self, ProcessData* data) {
    NullPlugin* plugin = owner(self);
    if (data == NULL) return RESULT_INVALID_ARGUMENT;
    int32_t seen = 0;
    if (data->input_events) seen += VCALL0(EventListVtbl, data->input_events, get_event_count);
    if (data->input_parameter_changes) {
        seen += VCALL0(ParameterChangesVtbl, data->input_parameter_changes, get_parameter_count);
    }
    plugin->seen = seen;
    return RESULT_OK;
}

static const AudioProcessorVtbl kNullProcessor = {
    {query, add_ref, release}, set_arrangements, get_arrangement, sample_size, zero_u32, setup, set_flag, process,
    zero_u32,
};

static int32_t param_count(void* self) { return owner(self)->param_count; }
static tresult param_info(void* self, int32_t index, ParameterInfo* info) {
    if (info == NULL || index < 0 || index >= owner(self)->param_count) return RESULT_INVALID_ARGUMENT;
    memset(info, 0, sizeof *info);
    /* Ids run one above the index, so four parameters at indexes 0 to 3 have ids 1 to 4. */
    info->id = (uint32_t)index + 1;
    info->title[0] = 'P';
    info->flags = 1;
    return RESULT_OK;
}
static tresult string_by_value(void* self, uint32_t id, double value, tchar* string) {
    (void)self;
    (void)id;
    (void)value;
    string[0] = 0;
    return RESULT_OK;
}
static tresult value_by_string(void* self, uint32_t id, tchar* string, double* value) {
    (void)self;
    (void)id;
    (void)string;
    (void)value;
    return RESULT_NOT_IMPLEMENTED;
}
/* Serves both conversion slots, so a parameter's plain value equals its normalized one. */
static double same_value(void* self, uint32_t id, double value) {
    (void)self;
    (void)id;
    return value;
}
/* Stays 0.0 even after set_normalized, which accepts a value without keeping it. */
static double normalized(void* self, uint32_t id) {
    (void)self;
    (void)id;
    return 0.0;
}
static tresult set_normalized(void* self, uint32_t id, double value) {
    (void)self;
    (void)id;
    (void)value;
    return RESULT_OK;
}
static tresult set_handler(void* self, void* handler) {
    NullPlugin* plugin = owner(self);
    /* Adding before releasing matters when the same handler is set again: the other order could
       drop its last reference. Passing NULL just lets go of the old one. */
    if (handler) VUNKNOWN(handler)->add_ref(handler);
    if (plugin->handler) VUNKNOWN(plugin->handler)->release(plugin->handler);
    plugin->handler = handler;
    return RESULT_OK;
}
static void* no_view(void* self, const char* name) {
    (void)self;
    (void)name;
    return NULL;
}

static const EditControllerVtbl kNullController = {
    {query, add_ref, release}, ok_context, ok0, stream_ok, stream_ok, stream_ok, param_count, param_info,
    string_by_value, value_by_string, same_value, same_value, normalized, set_normalized, set_handler, no_view,
};

/* Also fills the release slot. The factory is static and never freed, so its count is a constant,
   and factory_query has no reference to add. */
static uint32_t factory_add_ref(void* self) {
    (void)self;
    return 1;
}
static tresult factory_query(void* self, const uint8_t* iid, void** obj) {
    if (!is(iid, IID_FUNKNOWN) && !is(iid, IID_PLUGIN_FACTORY) && !is(iid, IID_PLUGIN_FACTORY2)) {
        *obj = NULL;
        return RESULT_NO_INTERFACE;
    }
    *obj = self;
    return RESULT_OK;
}
static tresult factory_info(void* self, PFactoryInfo* info) {
    (void)self;
    memset(info, 0, sizeof *info);
    strcpy(info->vendor, "DTP Null Vendor");
    return RESULT_OK;
}
static int32_t class_count(void* self) {
    (void)self;
    return 1;
}
static tresult class_info(void* self, int32_t index, PClassInfo* info) {
    (void)self;
    if (info == NULL || index != 0) return RESULT_INVALID_ARGUMENT;
    memset(info, 0, sizeof *info);
    memcpy(info->cid, NULL_CID, 16);
    info->cardinality = 0x7FFFFFFF;
    strcpy(info->category, "Audio Module Class");
    strcpy(info->name, "DTP Null");
    return RESULT_OK;
}
static tresult class_info2(void* self, int32_t index, PClassInfo2* info) {
    (void)self;
    if (info == NULL || index != 0) return RESULT_INVALID_ARGUMENT;
    memset(info, 0, sizeof *info);
    memcpy(info->cid, NULL_CID, 16);
    info->cardinality = 0x7FFFFFFF;
    strcpy(info->category, "Audio Module Class");
    strcpy(info->name, "DTP Null");
    strcpy(info->sub_categories, "Fx");
    strcpy(info->vendor, "DTP Null Vendor");
    strcpy(info->version, "1.0.0");
    strcpy(info->sdk_version, "VST 3.7.0");
    return RESULT_OK;
}
static tresult create_instance(void* self, const uint8_t* cid, const uint8_t* iid, void** obj) {
    (void)self;
    if (obj == NULL) return RESULT_INVALID_ARGUMENT;
    *obj = NULL;
    if (cid == NULL || memcmp(cid, NULL_CID, 16) != 0) return RESULT_FALSE;
    /* Zeroed memory leaves the handler NULL, which release relies on if no handler was ever set. */
    NullPlugin* plugin = calloc(1, sizeof *plugin);
    if (plugin == NULL) return RESULT_FALSE;
    plugin->component = (NullFace){&kNullComponent, plugin};
    plugin->processor = (NullFace){&kNullProcessor, plugin};
    plugin->controller = (NullFace){&kNullController, plugin};
    /* This first reference belongs to create_instance itself. When query succeeds the count goes
       1, 2, 1 and the caller holds the last one; for an unsupported iid it goes 1, 0, so the
       release frees the object and *obj is NULL. */
    plugin->refcount = 1;
    const char* count = getenv("DAW_VST3_NULL_PARAMS");
    /* Text that does not start with a number converts to 0, the same as an unset variable. */
    plugin->param_count = count ? (int32_t)strtol(count, NULL, 10) : 0;
    tresult result = query(&plugin->component, iid, obj);
    release(&plugin->component);
    return result;
}

static const PluginFactoryVtbl kNullFactory = {
    {factory_query, factory_add_ref, factory_add_ref}, factory_info, class_count, class_info, create_instance,
    class_info2,
};
static struct {
    const PluginFactoryVtbl* vtbl;
} g_null_factory = {&kNullFactory};

EXPORT void* GetPluginFactory(void) { return &g_null_factory; }
EXPORT bool ModuleEntry(void* handle) {
    (void)handle;
    return true;
}
EXPORT bool ModuleExit(void) { return true; }
