/* The fake ARA plug-in of the ARA test bundles: the two entry points on the
 * component, an ARA factory, document controllers (their documents are in
 * ara_document.c) and the plug-in extension with its three roles, all shaped
 * at run time by the script of ara_fake_control.h. Every ARA call is logged
 * in memory with its arguments, one line each. With DTP_ARA_NO_ENTRY_POINT2
 * the component offers only IPlugInEntryPoint. */

#include "ara_fake_control.h"
#include "ara_plugin.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns one global script into what a host can reach: rebuild_factory derives the static factory
   and the shared entry tables from g_script, at load time and again on each reset or configure. A
   host enters through dtp_ara_query_component, takes the factory from an entry face, creates a
   controller with it and binds that controller, which yields the extension stored in the
   component. Live controllers sit in a mutex-guarded list, and refs passed to bind and destroy are
   looked up there by address. Allocated factory texts and ids last only until the next rebuild, so
   a host must not use old ones after a reset or configure. */
#define EXPORT __attribute__((visibility("default")))

/* ------------------------------------------------------------------ log -- */

static pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
static char* g_log;
/* Counts the bytes of text without the closing NUL. A reset sets it to zero but keeps the buffer
   for reuse. g_log_mutex guards it together with the buffer and its capacity. */
static size_t g_log_length;
static size_t g_log_capacity;

/* Formats on the stack first and takes the lock only to append, so lines from different threads
   never mix. A line that cannot be formatted or stored is dropped silently, since logging has no
   way to report failure. */
void dtp_ara_log(const char* format, ...) {
    char line[320];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    /* vsnprintf returns the length the full text would have had, not what it wrote. A
       400-character line is cut to 318 characters; the newline then lands at line[318], over the
       NUL, and 319 bytes are appended. */
    if ((size_t)length > sizeof line - 2) length = (int)sizeof line - 2;
    line[length++] = '\n';
    pthread_mutex_lock(&g_log_mutex);
    /* The extra byte is for the NUL. With 4000 bytes stored in a 4096-byte buffer, a 100-byte line
       needs 4101, so the capacity doubles to 8192. */
    if (g_log_length + (size_t)length + 1 > g_log_capacity) {
        size_t capacity = g_log_capacity ? g_log_capacity : 4096;
        while (capacity < g_log_length + (size_t)length + 1) capacity *= 2;
        char* grown = realloc(g_log, capacity);
        /* A failed realloc leaves the old buffer valid, so the log keeps its earlier lines and
           loses just this one. */
        if (grown == NULL) {
            pthread_mutex_unlock(&g_log_mutex);
            return;
        }
        g_log = grown;
        g_log_capacity = capacity;
    }
    memcpy(g_log + g_log_length, line, (size_t)length);
    g_log_length += (size_t)length;
    g_log[g_log_length] = '\0';
    pthread_mutex_unlock(&g_log_mutex);
}

/* --------------------------------------------------------------- script -- */

static DtpAraScript g_script;
static AraFactory g_factory;
/* Holds only heap texts, so that they can be freed. A slot stays null when the factory uses a
   default literal or a scripted null. */
static char* g_owned_texts[DTP_ARA_TEXT_COUNT];
static char** g_owned_ids; /* the compatible ids this fake allocated */
static const char** g_compatible_ids;
/* Length of both id arrays. free_factory_texts walks g_owned_ids with it, so it must keep the
   count they were allocated with until they are freed. */
static uint32_t g_compatible_count;
/* Points at the host's own cell; the cell is not copied. It is read again when a controller is
   created and at uninitialize. */
static void* const* g_assert_address; /* given by the host at initialize */

const DtpAraScript* dtp_ara_script(void) { return &g_script; }
const AraFactory* dtp_ara_factory(void) { return &g_factory; }

static const char* const kDefaultTexts[DTP_ARA_TEXT_COUNT] = {
    DTP_ARA_FACTORY_ID,        DTP_ARA_DOCUMENT_ARCHIVE_ID, DTP_ARA_PLUG_IN_NAME,
    DTP_ARA_MANUFACTURER_NAME, DTP_ARA_INFORMATION_URL,     DTP_ARA_VERSION,
};

/* Without termination the block is exactly length bytes, with no NUL anywhere in it, so a reader
   has to bound its own scan. The caller owns the result, which is null when malloc fails. */
static char* filled_text(size_t length, char fill, bool terminated) {
    char* text = malloc(length + (terminated ? 1 : 0));
    if (text == NULL) return NULL;
    memset(text, fill, length);
    if (terminated) text[length] = '\0';
    return text;
}

/* Also runs before the first build, when the statics are still null and nothing is freed. Clearing
   the pointers and the count afterwards lets it run again without freeing anything twice. */
static void free_factory_texts(void) {
    for (int i = 0; i < DTP_ARA_TEXT_COUNT; ++i) {
        free(g_owned_texts[i]);
        g_owned_texts[i] = NULL;
    }
    for (uint32_t i = 0; g_owned_ids != NULL && i < g_compatible_count; ++i) free(g_owned_ids[i]);
    free(g_owned_ids);
    free(g_compatible_ids);
    g_owned_ids = NULL;
    g_compatible_ids = NULL;
    g_compatible_count = 0;
}

/* The null bit wins over the unterminated bit, which wins over the long bit. For the plug-in name,
   index 2, the bit is 4. An allocated text overwrites its slot in g_owned_texts, so the slots must
   have been freed beforehand, as rebuild_factory does. */
static const char* factory_text(int index) {
    const uint32_t bit = 1u << index;
    if (g_script.null_texts & bit) return NULL;
    if (g_script.unterminated_texts & bit) {
        g_owned_texts[index] = filled_text(65536, 'u', false);
    } else if (g_script.long_texts & bit) {
        g_owned_texts[index] = filled_text(g_script.long_text_length, 'x', true);
    } else {
        return kDefaultTexts[index];
    }
    return g_owned_texts[index];
}

/* Fills g_compatible_ids, which the factory shows, and records in g_owned_ids just the entries
   that need freeing. A count of 4 with short ids and null_compatible_id 2 gives the first default
   id, a null, "dtp.ara.archive.old2" and "dtp.ara.archive.old3". */
static void build_compatible_ids(void) {
    g_compatible_count = g_script.compatible_id_count ? g_script.compatible_id_count : 2;
    g_compatible_ids = calloc(g_compatible_count, sizeof *g_compatible_ids);
    g_owned_ids = calloc(g_compatible_count, sizeof *g_owned_ids);
    if (g_compatible_ids == NULL || g_owned_ids == NULL) return;
    for (uint32_t i = 0; i < g_compatible_count; ++i) {
        /* null_compatible_id counts from 1 so that 0 can mean none. Skipping the entry is enough,
           because calloc has already made it null. */
        if (g_script.null_compatible_id == i + 1) continue;
        if (g_script.compatible_id_length) {
            g_owned_ids[i] = filled_text(g_script.compatible_id_length, 'c', true);
        } else if (i < 2) {
            /* These ids are literals, so g_owned_ids keeps a null here and the later free leaves
               them alone. */
            g_compatible_ids[i] = i == 0 ? DTP_ARA_COMPATIBLE_ID_0 : DTP_ARA_COMPATIBLE_ID_1;
            continue;
        } else {
            /* 32 bytes hold the 19-character prefix, the ten digits of the largest 32-bit index
               and the NUL. */
            g_owned_ids[i] = malloc(32);
            if (g_owned_ids[i]) snprintf(g_owned_ids[i], 32, "dtp.ara.archive.old%u", (unsigned)i);
        }
        g_compatible_ids[i] = g_owned_ids[i];
    }
}

static void initialize(const AraInterfaceConfiguration* configuration);
static void uninitialize(void);
static const AraDocumentControllerInstance* create_document_controller(const AraHostInstance* host,
                                                                       const AraDocumentProperties* properties);
static void rebuild_entry_tables(void);

/* Rewrites the factory in place, so its address stays the same from one script to the next. The
   old texts go first, because factory_text and build_compatible_ids overwrite the pointers that
   own them. */
static void rebuild_factory(void) {
    free_factory_texts();
    memset(&g_factory, 0, sizeof g_factory);
    const uint32_t flags = g_script.factory_flags;
    const uint32_t throwing = g_script.throwing;
    /* Changes only the size the factory claims. The fields beyond a shortened size are still
       filled in, so a host that ignores the size would find plausible values there. */
    g_factory.struct_size = g_script.factory_struct_size ? g_script.factory_struct_size : sizeof g_factory;
    g_factory.lowest_api_generation = g_script.lowest_generation ? g_script.lowest_generation : 1;
    g_factory.highest_api_generation = g_script.highest_generation ? g_script.highest_generation : 4;
    g_factory.factory_id = factory_text(DTP_ARA_TEXT_FACTORY_ID);
    g_factory.document_archive_id = factory_text(DTP_ARA_TEXT_DOCUMENT_ARCHIVE_ID);
    g_factory.plug_in_name = factory_text(DTP_ARA_TEXT_PLUG_IN_NAME);
    g_factory.manufacturer_name = factory_text(DTP_ARA_TEXT_MANUFACTURER_NAME);
    g_factory.information_url = factory_text(DTP_ARA_TEXT_INFORMATION_URL);
    g_factory.version = factory_text(DTP_ARA_TEXT_VERSION);
    /* A function marked missing stays null from the memset even if the script also makes it throw.
       The same holds for the two functions below. */
    if (!(flags & DTP_ARA_NO_INITIALIZE)) {
        g_factory.initialize_with_configuration =
            (throwing & DTP_ARA_THROW_INITIALIZE) ? dtp_ara_initialize_throwing : initialize;
    }
    if (!(flags & DTP_ARA_NO_UNINITIALIZE)) {
        g_factory.uninitialize = (throwing & DTP_ARA_THROW_UNINITIALIZE) ? dtp_ara_uninitialize_throwing : uninitialize;
    }
    if (!(flags & DTP_ARA_NO_CREATE_CONTROLLER)) {
        g_factory.create_document_controller_with_document = (throwing & DTP_ARA_THROW_CREATE_CONTROLLER)
                                                                  ? dtp_ara_create_document_controller_throwing
                                                                  : create_document_controller;
    }
    build_compatible_ids();
    g_factory.compatible_document_archive_id_count = g_compatible_count;
    /* The count set above stays as it is when the array is withheld, which gives the host a count
       with no ids behind it. */
    g_factory.compatible_document_archive_ids = (flags & DTP_ARA_NULL_COMPATIBLE_IDS) ? NULL : g_compatible_ids;
    rebuild_entry_tables();
}

/* -------------------------------------------------------- plug-in thread -- */

static pthread_mutex_t g_thread_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_t g_thread;
/* Means that a thread still has to be joined, not that it is still working. It stays true after
   the last request has been fired, until join_plugin_thread clears it. */
static bool g_thread_running;
static void* g_thread_controller;
static const AraHostInstance* g_thread_host;
/* A copy of the script's requests, so the thread does not read g_script, which a reset or
   configure may rewrite. */
static DtpAraPlaybackRequest g_thread_requests[DTP_ARA_MAX_PLAYBACK_REQUESTS];
static uint32_t g_thread_request_count;

/* Reads the g_thread_ variables without the lock: they are set before pthread_create and do not
   change until the thread has been joined. It must not take g_thread_mutex, because
   join_plugin_thread holds that mutex while waiting for it. */
static void* plugin_thread_main(void* unused) {
    (void)unused;
    const AraHostInstance* host = g_thread_host;
    const AraPlaybackTable* playback = host->playback;
    for (uint32_t i = 0; i < g_thread_request_count; ++i) {
        const DtpAraPlaybackRequest* request = &g_thread_requests[i];
        switch (request->kind) {
        case 0: playback->request_start_playback(host->playback_host); break;
        case 1: playback->request_stop_playback(host->playback_host); break;
        case 2: playback->request_set_playback_position(host->playback_host, request->first); break;
        case 3: playback->request_set_cycle_range(host->playback_host, request->first, request->second); break;
        case 4: playback->request_enable_cycle(host->playback_host, (ara_bool)request->first); break;
        default: break;
        }
    }
    /* Logged after the last request has returned, so this line marks the end of the sequence. The
       number includes requests of an unknown kind, which the switch skips. */
    dtp_ara_log("plug-in thread fired %u requests", (unsigned)g_thread_request_count);
    return NULL;
}

/* There is one thread at a time: a controller created while an earlier thread is still unjoined
   gets none. Nothing starts either without scripted requests or without a playback interface in
   the host instance. */
static void start_plugin_thread(void* controller, const AraHostInstance* host) {
    pthread_mutex_lock(&g_thread_mutex);
    if (!g_thread_running && g_script.playback_request_count > 0 && host != NULL && host->playback != NULL) {
        g_thread_controller = controller;
        g_thread_host = host;
        /* A script asking for 40 requests fires the first 32, as many as the array holds. */
        g_thread_request_count = g_script.playback_request_count < DTP_ARA_MAX_PLAYBACK_REQUESTS
                                     ? g_script.playback_request_count
                                     : DTP_ARA_MAX_PLAYBACK_REQUESTS;
        memcpy(g_thread_requests, g_script.playback_requests, sizeof g_thread_requests);
        /* If the thread cannot be created the flag stays false, so no later join waits on an
           invalid handle. */
        g_thread_running = pthread_create(&g_thread, NULL, plugin_thread_main, NULL) == 0;
    }
    pthread_mutex_unlock(&g_thread_mutex);
}

/* Joins the plug-in thread when it runs for `controller` (any with NULL). */
static void join_plugin_thread(void* controller) {
    /* The lock is held through the join, so no new thread can start before the old one has ended.
       A host callback running on that thread therefore must not wait for a controller to be
       created or destroyed. */
    pthread_mutex_lock(&g_thread_mutex);
    if (g_thread_running && (controller == NULL || controller == g_thread_controller)) {
        pthread_join(g_thread, NULL);
        g_thread_running = false;
        g_thread_controller = NULL;
    }
    pthread_mutex_unlock(&g_thread_mutex);
}

/* --------------------------------------------------------------- factory -- */

static void initialize(const AraInterfaceConfiguration* configuration) {
    g_assert_address = configuration->assert_function_address;
    dtp_ara_log("initializeARAWithConfiguration size=%zu generation=%d assert=%s", configuration->struct_size,
                configuration->desired_api_generation, g_assert_address ? "cell" : "null");
}

/* Reads the host's assert cell, as a plug-in's assertion would: the cell
 * must stay where it was for as long as the factory is initialized. */
static void touch_assert_cell(void) {
    if (g_assert_address != NULL) {
        /* Storing the value in a volatile local keeps the compiler from dropping the read. */
        void* volatile function = *g_assert_address;
        (void)function;
    }
}

/* Reads the cell once more before forgetting it, so the host has to keep it valid until this call
   returns. Controllers created later then skip the read. */
static void uninitialize(void) {
    touch_assert_cell();
    g_assert_address = NULL;
    dtp_ara_log("uninitializeARA");
}

/* ------------------------------------------------------------ controller -- */

typedef struct FakeController {
    /* The instance and the table are embedded, so the pointers a host receives stay valid exactly
       as long as the controller. The ref the host passes back is the address of the whole
       FakeController. */
    AraDocumentControllerInstance instance;
    AraDocumentControllerTable table;
    const AraHostInstance* host;
    DtpAraDocument* document;
    struct FakeController* next;
} FakeController;

/* Every controller not yet destroyed, also those a host can never destroy. */
static pthread_mutex_t g_controllers_mutex = PTHREAD_MUTEX_INITIALIZER;
static FakeController* g_controllers;

/* Compares addresses and never dereferences its argument, so null or an already freed ref can be
   asked about. The lock is released before returning, so the answer describes only the moment of
   the search. */
static bool controller_is_live(void* controller) {
    pthread_mutex_lock(&g_controllers_mutex);
    bool live = false;
    for (FakeController* c = g_controllers; c != NULL && !live; c = c->next) live = (void*)c == controller;
    pthread_mutex_unlock(&g_controllers_mutex);
    return live;
}

/* Answers null for a ref that is not in the list. The document is handed out after the lock is
   released, so the caller must make sure the controller is not destroyed while using it. */
DtpAraDocument* dtp_ara_document_of(void* controller) {
    pthread_mutex_lock(&g_controllers_mutex);
    DtpAraDocument* document = NULL;
    for (FakeController* c = g_controllers; c != NULL && document == NULL; c = c->next) {
        if ((void*)c == controller) document = c->document;
    }
    pthread_mutex_unlock(&g_controllers_mutex);
    return document;
}

void dtp_ara_free_document_controller(void* controller) {
    /* The thread calls through the host instance, so it has to end before the controller goes
       away. The join comes before g_controllers_mutex is taken, which keeps the host's callbacks
       from running into that lock. A null controller joins whichever thread there is and then
       finds nothing to free. */
    join_plugin_thread(controller);
    FakeController* found = NULL;
    pthread_mutex_lock(&g_controllers_mutex);
    /* Walking the links rather than the nodes lets the head be unlinked like any other entry. */
    for (FakeController** link = &g_controllers; *link != NULL; link = &(*link)->next) {
        if ((void*)*link == controller) {
            found = *link;
            *link = found->next;
            break;
        }
    }
    pthread_mutex_unlock(&g_controllers_mutex);
    /* An unknown or already destroyed ref frees nothing. The controller is out of the list by now,
       so no lookup can find it while its document is torn down outside the lock. */
    if (found != NULL) {
        dtp_ara_document_destroy(found->document);
        free(found);
    }
}

static void destroy_document_controller(void* controller) {
    /* The liveness check has to come before the free below, or each destroy would be logged as one
       of an unknown controller. */
    dtp_ara_log("destroyDocumentController%s", controller_is_live(controller) ? "" : " unknown controller");
    dtp_ara_free_document_controller(controller);
}

/* Builds a controller in the shape controller_mode asks for and logs the struct sizes the host
   passed, with 0 for an absent interface. The host instance must not be null and is kept by
   pointer, so it has to outlive the controller. Null is returned when scripted or out of memory. */
static const AraDocumentControllerInstance* create_document_controller(const AraHostInstance* host,
                                                                       const AraDocumentProperties* properties) {
    touch_assert_cell();
    dtp_ara_log("createDocumentControllerWithDocument name=%s properties=%zu host=%zu audio=%zu archiving=%zu "
                "content=%zu model=%s playback=%zu",
                properties && properties->name ? properties->name : "(null)", properties ? properties->struct_size : 0,
                host->struct_size, host->audio_access ? host->audio_access->struct_size : 0,
                host->archiving ? host->archiving->struct_size : 0,
                host->content_access ? host->content_access->struct_size : 0,
                host->model_update_host == NULL && host->model_update == NULL ? "none" : "set",
                host->playback ? host->playback->struct_size : 0);
    if (g_script.controller_mode == DTP_ARA_CONTROLLER_NULL) return NULL;
    FakeController* controller = calloc(1, sizeof *controller);
    if (controller == NULL) return NULL;
    controller->host = host;
    controller->document = dtp_ara_document_create(host);
    /* The short-table mode takes precedence over controller_table_size. Only the claimed size
       changes; the table in memory is complete either way. */
    controller->table.struct_size = g_script.controller_mode == DTP_ARA_CONTROLLER_SHORT_TABLE ? 328
                                    : g_script.controller_table_size ? g_script.controller_table_size
                                                                     : sizeof controller->table;
    dtp_ara_document_fill_table(&controller->table);
    if (g_script.controller_mode != DTP_ARA_CONTROLLER_NO_DESTROY) {
        controller->table.destroy_document_controller = (g_script.throwing & DTP_ARA_THROW_DESTROY_CONTROLLER)
                                                            ? dtp_ara_destroy_document_controller_throwing
                                                            : destroy_document_controller;
    }
    controller->instance.struct_size =
        g_script.controller_mode == DTP_ARA_CONTROLLER_SHORT_INSTANCE ? 16 : sizeof controller->instance;
    /* The host sees a null ref, yet the controller is still added to the list below, so it counts
       as live and can serve dtp_ara_process. */
    controller->instance.controller = g_script.controller_mode == DTP_ARA_CONTROLLER_NULL_REF ? NULL : controller;
    controller->instance.table = g_script.controller_mode == DTP_ARA_CONTROLLER_NULL_TABLE ? NULL : &controller->table;
    pthread_mutex_lock(&g_controllers_mutex);
    /* New controllers go to the front, and dtp_ara_process relies on this to find the newest one. */
    controller->next = g_controllers;
    g_controllers = controller;
    pthread_mutex_unlock(&g_controllers_mutex);
    /* Comes last, once the controller is complete and listed. The thread may call the host before
       this function returns, so playback requests can arrive before the host has seen its
       controller. */
    start_plugin_thread(controller, host);
    return &controller->instance;
}

/* -------------------------------------------------------------- extension -- */

static void playback_add_region(void* renderer, void* region) {
    (void)renderer;
    (void)region;
    /* Throws before the log line, so an addPlaybackRegion call that fails this way leaves no trace
       in the log. */
    if (g_script.throwing & DTP_ARA_THROW_ADD_PLAYBACK_REGION) dtp_ara_throw("playback renderer addPlaybackRegion");
    dtp_ara_log("playback renderer addPlaybackRegion");
}
static void playback_remove_region(void* renderer, void* region) {
    (void)renderer;
    (void)region;
    dtp_ara_log("playback renderer removePlaybackRegion");
}
static void editor_add_region(void* renderer, void* region) {
    (void)renderer;
    (void)region;
    dtp_ara_log("editor renderer addPlaybackRegion");
}
static void editor_remove_region(void* renderer, void* region) {
    (void)renderer;
    (void)region;
    dtp_ara_log("editor renderer removePlaybackRegion");
}
static void editor_add_sequence(void* renderer, void* sequence) {
    (void)renderer;
    (void)sequence;
    dtp_ara_log("editor renderer addRegionSequence");
}
static void editor_remove_sequence(void* renderer, void* sequence) {
    (void)renderer;
    (void)sequence;
    dtp_ara_log("editor renderer removeRegionSequence");
}
static void view_notify_selection(void* view, const AraViewSelection* selection) {
    (void)view;
    dtp_ara_log("editor view notifySelection size=%zu regions=%zu sequences=%zu range=%s", selection->struct_size,
                selection->playback_region_count, selection->region_sequence_count,
                selection->time_range ? "set" : "none");
}
static void view_notify_hide(void* view, size_t count, void* const* sequences) {
    (void)view;
    (void)sequences;
    dtp_ara_log("editor view notifyHideRegionSequences count=%zu", count);
}

static const AraPlaybackRendererTable kPlaybackRendererTable = {sizeof kPlaybackRendererTable, playback_add_region,
                                                                playback_remove_region};
static const AraEditorRendererTable kEditorRendererTable = {sizeof kEditorRendererTable, editor_add_region,
                                                            editor_remove_region, editor_add_sequence,
                                                            editor_remove_sequence};
static const AraEditorViewTable kEditorViewTable = {sizeof kEditorViewTable, view_notify_selection, view_notify_hide};

/* Fills the extension held inside the component, so nothing is allocated and a second bind
   rewrites the same memory. The instance lives as long as its component. */
static const AraPlugInExtensionInstance* bind_extension(DtpAraComponent* ara) {
    if (g_script.bind_mode == DTP_ARA_BIND_NULL) return NULL;
    AraPlugInExtensionInstance* extension = &ara->extension;
    memset(extension, 0, sizeof *extension);
    /* A short instance claims 16 bytes whatever extension_struct_size says, while the role fields
       are still filled in below. */
    extension->struct_size = g_script.bind_mode == DTP_ARA_BIND_SHORT_INSTANCE ? 16
                             : g_script.extension_struct_size                ? g_script.extension_struct_size
                                                                             : sizeof *extension;
    /* Bit 1 is the playback renderer, 2 the editor renderer and 4 the editor view. With
       missing_roles at 5 only the editor renderer is offered; the other refs and tables stay null
       from the memset. */
    if (!(g_script.missing_roles & 1u)) {
        extension->playback_renderer = &ara->role_refs[0];
        extension->playback_renderer_table = &kPlaybackRendererTable;
    }
    if (!(g_script.missing_roles & 2u)) {
        extension->editor_renderer = &ara->role_refs[1];
        extension->editor_renderer_table = &kEditorRendererTable;
    }
    if (!(g_script.missing_roles & 4u)) {
        extension->editor_view = &ara->role_refs[2];
        extension->editor_view_table = &kEditorViewTable;
    }
    return extension;
}

/* ---------------------------------------------------------- entry points -- */

typedef struct UnknownVtbl {
    int32_t (*query_interface)(void* self, const uint8_t* iid, void** obj);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
} UnknownVtbl;

static void* component_of(void* face) { return ((DtpAraEntryFace*)face)->component; }
/* Relies on the first word of the object being the pointer to its function table. */
static const UnknownVtbl* unknown_of(void* object) { return *(const UnknownVtbl* const*)object; }

/* Forwarding to the component gives both entry faces its identity and its reference count, so a
   face obtained from either one answers for the same object. */
static int32_t entry_query_interface(void* self, const uint8_t* iid, void** obj) {
    void* component = component_of(self);
    return unknown_of(component)->query_interface(component, iid, obj);
}
static uint32_t entry_add_ref(void* self) {
    void* component = component_of(self);
    return unknown_of(component)->add_ref(component);
}
/* Logged before forwarding, so the line precedes anything the component does when its last
   reference goes. */
static uint32_t entry_release(void* self) {
    dtp_ara_log("release IPlugInEntryPoint");
    void* component = component_of(self);
    return unknown_of(component)->release(component);
}
/* Differs from entry_release only in the name it logs; the second face shares the other two
   functions with the first. */
static uint32_t entry2_release(void* self) {
    dtp_ara_log("release IPlugInEntryPoint2");
    void* component = component_of(self);
    return unknown_of(component)->release(component);
}

static const AraFactory* entry_get_factory(void* self) {
    (void)self;
    dtp_ara_log("getFactory");
    return (g_script.factory_flags & DTP_ARA_FACTORY_NULL) ? NULL : &g_factory;
}

static const char* controller_note(void* controller) { return controller_is_live(controller) ? "" : " unknown controller"; }

/* An unknown controller is noted in the log but does not stop the bind, so a test has to look for
   the note. */
static const AraPlugInExtensionInstance* entry_bind(void* self, void* controller) {
    dtp_ara_log("bindToDocumentController%s", controller_note(controller));
    /* self points at the entry face inside the component's ARA part, and subtracting the offset of
       that member gives the enclosing struct. The second entry point must use the offset of entry2
       for the same reason. */
    return bind_extension((DtpAraComponent*)((char*)self - offsetof(DtpAraComponent, entry)));
}

static const AraPlugInExtensionInstance* entry2_bind_with_roles(void* self, void* controller, int32_t known_roles,
                                                                int32_t assigned_roles) {
    dtp_ara_log("bindToDocumentControllerWithRoles known=%d assigned=%d%s", known_roles, assigned_roles,
                controller_note(controller));
    return bind_extension((DtpAraComponent*)((char*)self - offsetof(DtpAraComponent, entry2)));
}

/* Rebuilt with the script, which chooses the throwing variants. */
static AraEntryPointVtbl g_entry_vtbl = {entry_query_interface, entry_add_ref, entry_release, entry_get_factory,
                                         entry_bind};
static AraEntryPoint2Vtbl g_entry2_vtbl = {entry_query_interface, entry_add_ref, entry2_release,
                                           entry2_bind_with_roles};

/* The faces of existing components point at these tables, so a new script takes effect on their
   next call. Both outcomes are assigned each time, which lets a reset undo the throwing variants. */
static void rebuild_entry_tables(void) {
    const uint32_t throwing = g_script.throwing;
    g_entry_vtbl.get_factory = (throwing & DTP_ARA_THROW_GET_FACTORY) ? dtp_ara_get_factory_throwing : entry_get_factory;
    g_entry_vtbl.bind_to_document_controller = (throwing & DTP_ARA_THROW_BIND) ? dtp_ara_bind_throwing : entry_bind;
    g_entry2_vtbl.bind_to_document_controller_with_roles =
        (throwing & DTP_ARA_THROW_BIND) ? dtp_ara_bind_with_roles_throwing : entry2_bind_with_roles;
}

/* Needs the component pointer whose first word is its function table, since the faces forward to
   it. No reference is taken here. */
void dtp_ara_component_init(DtpAraComponent* ara, void* component_face) {
    memset(ara, 0, sizeof *ara);
    ara->entry = (DtpAraEntryFace){&g_entry_vtbl, component_face};
    ara->entry2 = (DtpAraEntryFace){&g_entry2_vtbl, component_face};
}

/* Returns a face with one reference added for the caller, or null with none added when the id is
   not an ARA entry point. */
void* dtp_ara_query_component(DtpAraComponent* ara, const uint8_t* iid) {
    DtpAraEntryFace* face = NULL;
    if (memcmp(iid, IID_ARA_ENTRY_POINT, 16) == 0) {
        face = &ara->entry;
#ifndef DTP_ARA_NO_ENTRY_POINT2
    } else if (memcmp(iid, IID_ARA_ENTRY_POINT2, 16) == 0) {
        face = &ara->entry2;
#endif
    }
    /* Works for the second face too, as both faces hold the same component pointer. */
    if (face != NULL) entry_add_ref(face);
    return face;
}

/* ------------------------------------------------------------ component -- */

/* The start requests the component's process calls still make. */
static uint32_t g_process_requests_left;

void dtp_ara_note_component(const char* call) {
    if (g_script.document_flags & DTP_ARA_LOG_COMPONENT) {
        dtp_ara_log("component %s thread=%lu", call, (unsigned long)pthread_self());
    }
}

/* Uses up one scripted request per call and passes it to the newest controller's host. The request
   is spent even when there is no controller, or when its host has no playback interface; older
   controllers are not tried. */
void dtp_ara_process(void) {
    uint32_t left = __atomic_load_n(&g_process_requests_left, __ATOMIC_ACQUIRE);
    /* A failed exchange reloads left, so concurrent calls never take the same request or go below
       zero. If two threads both read 3, one stores 2 and the other retries with 2 and stores 1. */
    while (left > 0 && !__atomic_compare_exchange_n(&g_process_requests_left, &left, left - 1, false,
                                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    if (left == 0) return;
    /* The lock stays held during the host call, so the controller cannot be unlinked and freed
       meanwhile. The callback must not create, bind or destroy a controller, since those take the
       same mutex. */
    pthread_mutex_lock(&g_controllers_mutex);
    const AraHostInstance* host = g_controllers != NULL ? g_controllers->host : NULL;
    if (host != NULL && host->playback != NULL) host->playback->request_start_playback(host->playback_host);
    pthread_mutex_unlock(&g_controllers_mutex);
}

/* --------------------------------------------------------------- control -- */

__attribute__((constructor)) static void build_default_factory(void) { rebuild_factory(); }

EXPORT void dtp_ara_reset(void) {
    /* The thread has to finish before the log is cleared, or its closing line could land in the
       next test's log. */
    join_plugin_thread(NULL);
    dtp_ara_document_reset();
    memset(&g_script, 0, sizeof g_script);
    __atomic_store_n(&g_process_requests_left, 0, __ATOMIC_RELEASE);
    rebuild_factory();
    pthread_mutex_lock(&g_log_mutex);
    g_log_length = 0;
    if (g_log != NULL) g_log[0] = '\0';
    pthread_mutex_unlock(&g_log_mutex);
}

EXPORT void dtp_ara_configure(const DtpAraScript* script) {
    /* The script is copied, so the caller may discard its own. Unlike a reset, this keeps the log;
       controllers that already exist keep the table sizes they were created with. */
    g_script = *script;
    __atomic_store_n(&g_process_requests_left, script->process_start_requests, __ATOMIC_RELEASE);
    rebuild_factory();
}

/* The length returned leaves out the NUL and ignores the capacity, so a null buffer can be used to
   measure. With 10 bytes logged and a capacity of 5, it copies 4 bytes and a NUL and returns 10. */
EXPORT size_t dtp_ara_call_log(char* buffer, size_t capacity) {
    pthread_mutex_lock(&g_log_mutex);
    const size_t length = g_log_length;
    if (buffer != NULL && capacity > 0) {
        const size_t copied = length < capacity - 1 ? length : capacity - 1;
        /* Before the first line is logged g_log is still null, so an empty copy is skipped. */
        if (copied > 0) memcpy(buffer, g_log, copied);
        buffer[copied] = '\0';
    }
    pthread_mutex_unlock(&g_log_mutex);
    return length;
}
