/* A VST3 bundle whose plug-in factory offers no class at all: the module entry
 * and exit succeed, the factory answers no further interface, no factory
 * information, zero classes and no instance. Written from the published
 * module interface: three reference-counting functions, then getFactoryInfo,
 * countClasses, getClassInfo and createInstance. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

typedef int32_t tresult;
enum { NO_INTERFACE = -1, RESULT_OK = 0, RESULT_FALSE = 1, INVALID_ARGUMENT = 2 };

typedef struct FactoryVtbl {
    tresult (*query_interface)(void* self, const uint8_t* iid, void** object);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
    tresult (*get_factory_info)(void* self, void* info);
    int32_t (*count_classes)(void* self);
    tresult (*get_class_info)(void* self, int32_t index, void* info);
    tresult (*create_instance)(void* self, const uint8_t* cid, const uint8_t* iid, void** object);
} FactoryVtbl;

static tresult query_interface(void* self, const uint8_t* iid, void** object) {
    (void)self;
    (void)iid;
    if (object != NULL) *object = NULL;
    return NO_INTERFACE;
}
static uint32_t add_ref(void* self) {
    (void)self;
    return 1;
}
static uint32_t release(void* self) {
    (void)self;
    return 1;
}
static tresult get_factory_info(void* self, void* info) {
    (void)self;
    (void)info;
    return RESULT_FALSE;
}
static int32_t count_classes(void* self) {
    (void)self;
    return 0;
}
static tresult get_class_info(void* self, int32_t index, void* info) {
    (void)self;
    (void)index;
    (void)info;
    return INVALID_ARGUMENT;
}
static tresult create_instance(void* self, const uint8_t* cid, const uint8_t* iid, void** object) {
    (void)self;
    (void)cid;
    (void)iid;
    if (object != NULL) *object = NULL;
    return RESULT_FALSE;
}

static const FactoryVtbl kVtbl = {query_interface, add_ref,        release,        get_factory_info,
                                  count_classes,   get_class_info, create_instance};
static struct {
    const FactoryVtbl* vtbl;
} g_factory = {&kVtbl};

EXPORT void* GetPluginFactory(void) { return &g_factory; }
EXPORT bool ModuleEntry(void* handle) {
    (void)handle;
    return true;
}
EXPORT bool ModuleExit(void) { return true; }
