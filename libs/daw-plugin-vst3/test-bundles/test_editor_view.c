/* The X11 editor view of the test bundles (see test_editor_view.h). */

#include "test_editor_view.h"
#include "vst3_abi.h"

#include <X11/Xlib.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

/* Implements one plug-in editor view as a C object with five interface faces and steers it through
   process-wide state. A test fills g_config before the host asks for the view. The host then
   creates the view, sets a frame, attaches it to an X11 parent and drives it through the run loop
   found behind that frame. Each callback records what it saw in g_report, which the test copies
   out. The frame has to be set before attaching, because the run loop is looked up only then, and
   removal undoes the registrations before it closes the X connection. */
#define EXPORT __attribute__((visibility("default")))

static const uint8_t IID_PLUG_VIEW[16] = {0x5B, 0xC3, 0x25, 0x07, 0xD0, 0x60, 0x49, 0xEA,
                                          0xA6, 0x15, 0x1B, 0x52, 0x2B, 0x75, 0x5B, 0x29};
static const uint8_t IID_CONTENT_SCALE[16] = {0x65, 0xED, 0x96, 0x90, 0x8A, 0xC4, 0x45, 0x25,
                                              0x8A, 0xAD, 0xEF, 0x7A, 0x72, 0xEA, 0x70, 0x3F};
/* The view does not answer this one itself: view_attached asks the host's frame for it. */
static const uint8_t IID_RUN_LOOP[16] = {0x18, 0xC3, 0x53, 0x66, 0x97, 0x76, 0x4F, 0x1A,
                                         0x9C, 0x5B, 0x83, 0x85, 0x7A, 0x87, 0x13, 0x89};
static const uint8_t IID_EVENT_HANDLER[16] = {0x56, 0x1E, 0x65, 0xC9, 0x13, 0xA0, 0x49, 0x6F,
                                              0x81, 0x3A, 0x2C, 0x35, 0x65, 0x4D, 0x79, 0x83};
static const uint8_t IID_TIMER_HANDLER[16] = {0x10, 0xBD, 0xD9, 0x4F, 0x41, 0x42, 0x47, 0x74,
                                              0x82, 0x1F, 0xAD, 0x8F, 0xEC, 0xA7, 0x2C, 0xA9};

/* Edges, not a size: the width is right - left and the height is bottom - top. */
typedef struct ViewRect {
    int32_t left, top, right, bottom;
} ViewRect;

/* The host calls these by position, so the order and the signatures are the binary interface.
   Moving an entry would make a host call the wrong function. */
typedef struct PlugViewVtbl {
    FUnknownVtbl unknown;
    tresult (*is_platform_type_supported)(void* self, const char* type);
    tresult (*attached)(void* self, void* parent, const char* type);
    tresult (*removed)(void* self);
    tresult (*on_wheel)(void* self, float distance);
    tresult (*on_key_down)(void* self, tchar key, int16_t code, int16_t modifiers);
    tresult (*on_key_up)(void* self, tchar key, int16_t code, int16_t modifiers);
    tresult (*get_size)(void* self, ViewRect* size);
    tresult (*on_size)(void* self, ViewRect* size);
    tresult (*on_focus)(void* self, uint8_t state);
    tresult (*set_frame)(void* self, void* frame);
    tresult (*can_resize)(void* self);
    tresult (*check_size_constraint)(void* self, ViewRect* rect);
} PlugViewVtbl;

/* Implemented by the host. The view passes its own plug-view face as the view argument, so that
   the host can tell which view wants the new size. */
typedef struct PlugFrameVtbl {
    FUnknownVtbl unknown;
    tresult (*resize_view)(void* self, void* view, ViewRect* size);
} PlugFrameVtbl;

typedef struct ContentScaleVtbl {
    FUnknownVtbl unknown;
    tresult (*set_content_scale_factor)(void* self, float factor);
} ContentScaleVtbl;

typedef struct EventHandlerVtbl {
    FUnknownVtbl unknown;
    void (*on_fd_is_set)(void* self, int fd);
} EventHandlerVtbl;

typedef struct TimerHandlerVtbl {
    FUnknownVtbl unknown;
    void (*on_timer)(void* self);
} TimerHandlerVtbl;

/* Implemented by the host. The handler arguments are addresses of ViewFace members, and the same
   address has to be given to unregister what was registered. */
typedef struct RunLoopVtbl {
    FUnknownVtbl unknown;
    tresult (*register_event_handler)(void* self, void* handler, int fd);
    tresult (*unregister_event_handler)(void* self, void* handler);
    tresult (*register_timer)(void* self, void* handler, uint64_t ms);
    tresult (*unregister_timer)(void* self, void* handler);
} RunLoopVtbl;

/* What an interface pointer of this view points to. The table pointer has to stay first, because
   callers read it from the start of the object; owner leads back from any face to the shared view. */
typedef struct ViewFace {
    const void* vtbl;
    struct EditorView* owner;
} ViewFace;

/* The first four faces share refcount, so a reference taken through one keeps the whole view
   alive. teardown_timer has a table of its own that leaves the count alone. */
typedef struct EditorView {
    ViewFace view, scale, events, timer, teardown_timer;
    uint32_t refcount;
    void* frame;    /* counted */
    /* Set by the frame's query_interface in view_attached; released in view_removed, or in
       view_release when the view goes without having been removed. */
    void* run_loop; /* counted */
    Display* display;
    Window window;
} EditorView;

/* The values stand in the field order of DtpEditorConfig and are repeated in
   dtp_test_default_editor_config, so a new field or default has to be entered in both places. */
static DtpEditorConfig g_config = {0, RESULT_OK, 0, RESULT_OK, 400, 300, RESULT_OK, RESULT_OK, 100, 80, 640, 480, 0};
static DtpEditorReport g_report;
static int32_t g_in_resize_view; /* inside the frame's resizeView */

/* Starts a fresh report along with the new settings. views_alive is carried over, since views made
   earlier still count themselves down when they are freed; clearing it would drive the counter
   below zero. */
EXPORT void dtp_test_configure_editor(const DtpEditorConfig* config) {
    g_config = *config;
    int32_t alive = g_report.views_alive;
    memset(&g_report, 0, sizeof g_report);
    g_report.views_alive = alive;
    /* Zero is RESULT_OK here, so a zeroed field would read as an accepted request. */
    g_report.resize_view_result = -100;
    g_report.teardown_timer_result = -100;
}

EXPORT void dtp_test_default_editor_config(DtpEditorConfig* config) {
    *config = (DtpEditorConfig){0, RESULT_OK, 0, RESULT_OK, 400, 300, RESULT_OK, RESULT_OK, 100, 80, 640, 480, 0};
}

EXPORT void dtp_test_editor_report(DtpEditorReport* report) { *report = g_report; }

/* Valid for a pointer to any of the five faces, but not for a pointer to the EditorView itself. */
static EditorView* view_of(void* face) { return ((ViewFace*)face)->owner; }
static bool same_iid(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 16) == 0; }

static uint32_t view_add_ref(void* self) { return __atomic_add_fetch(&view_of(self)->refcount, 1, __ATOMIC_ACQ_REL); }

/* Gives back the reference taken in view_set_frame. Clearing the pointer makes a second call do
   nothing but write has_frame again. */
static void drop_frame(EditorView* view) {
    if (view->frame) VUNKNOWN(view->frame)->release(view->frame);
    view->frame = NULL;
    g_report.has_frame = 0;
}

/* The last release also cleans up after a host that never called removed: a run loop or X
   connection that is still held is let go here. Closing the connection makes the X server destroy
   the child window, so it needs no call of its own. */
static uint32_t view_release(void* self) {
    EditorView* view = view_of(self);
    uint32_t left = __atomic_sub_fetch(&view->refcount, 1, __ATOMIC_ACQ_REL);
    if (left == 0) {
        drop_frame(view);
        if (view->run_loop) VUNKNOWN(view->run_loop)->release(view->run_loop);
        if (view->display) XCloseDisplay(view->display);
        --g_report.views_alive;
        free(view);
    }
    return left;
}

/* FUnknown is answered with the plug-view face whichever face was asked, so comparing two such
   pointers tells whether they belong to the same view. */
static tresult view_query_interface(void* self, const uint8_t* iid, void** obj) {
    EditorView* view = view_of(self);
    ViewFace* face = NULL;
    if (same_iid(iid, IID_FUNKNOWN) || same_iid(iid, IID_PLUG_VIEW)) face = &view->view;
    else if (same_iid(iid, IID_CONTENT_SCALE)) face = &view->scale;
    else if (same_iid(iid, IID_EVENT_HANDLER)) face = &view->events;
    else if (same_iid(iid, IID_TIMER_HANDLER)) face = &view->timer;
    if (face == NULL) {
        *obj = NULL;
        return RESULT_NO_INTERFACE;
    }
    /* The caller gets its own reference, counted on the shared view and not on the single face. */
    view_add_ref(face);
    *obj = face;
    return RESULT_OK;
}

static tresult view_is_platform_type_supported(void* self, const char* type) {
    (void)self;
    /* The configured answer applies to X11 embedding alone; a null or different type is refused
       whatever the test has set. */
    if (type == NULL || strcmp(type, "X11EmbedWindowID") != 0) return RESULT_FALSE;
    return g_config.platform_result;
}

/* Builds the child window on an X connection of its own, then registers with the host's run loop.
   Without a frame, or with a frame that has no run loop, it still succeeds, but no events or timer
   ticks will arrive. */
static tresult view_attached(void* self, void* parent, const char* type) {
    EditorView* view = view_of(self);
    ++g_report.attached_calls;
    /* A forced result returns before anything is created, so view_removed finds no window or run
       loop to undo. */
    if (g_config.attached_result != RESULT_OK) return g_config.attached_result;
    if (type == NULL || strcmp(type, "X11EmbedWindowID") != 0 || parent == NULL) return RESULT_INVALID_ARGUMENT;
    view->display = XOpenDisplay(NULL);
    if (view->display == NULL) return RESULT_FALSE;
    /* X refuses windows of zero width or height, so a configured size of 0 or less falls back to
       400 by 300 for the window. view_get_size still reports the configured numbers. */
    int width = g_config.width > 0 ? g_config.width : 400;
    int height = g_config.height > 0 ? g_config.height : 300;
    /* For this platform type the parent pointer carries an X window id and is never dereferenced. */
    view->window = XCreateSimpleWindow(view->display, (Window)(uintptr_t)parent, 0, 0, (unsigned)width,
                                       (unsigned)height, 0, 0, 0);
    XSelectInput(view->display, view->window, StructureNotifyMask | ExposureMask);
    XMapWindow(view->display, view->window);
    /* Xlib buffers requests. Without the flush the window might not exist on the server when the
       host looks for it over its own connection. */
    XFlush(view->display);
    g_report.window = view->window;
    g_report.parent = (uint64_t)(uintptr_t)parent;
    g_report.width = width;
    g_report.height = height;
    if (view->frame && VUNKNOWN(view->frame)->query_interface(view->frame, IID_RUN_LOOP, &view->run_loop) == RESULT_OK) {
        g_report.run_loop_found = 1;
        /* The run loop watches the socket of the view's connection and calls events_on_fd_is_set
           when there is something to read. */
        VCALL(RunLoopVtbl, view->run_loop, register_event_handler, &view->events, ConnectionNumber(view->display));
        VCALL(RunLoopVtbl, view->run_loop, register_timer, &view->timer, 5);
    }
    return RESULT_OK;
}

/* Undoes view_attached in reverse: registrations first, then the run loop reference, then the
   window and its connection. The pointers are cleared, so a repeated call only raises the counter. */
static tresult view_removed(void* self) {
    EditorView* view = view_of(self);
    ++g_report.removed_calls;
    if (view->run_loop) {
        /* Has to come before XCloseDisplay, or the run loop would go on watching a descriptor that
           is closed and may be reused. */
        VCALL(RunLoopVtbl, view->run_loop, unregister_event_handler, &view->events);
        VCALL(RunLoopVtbl, view->run_loop, unregister_timer, &view->timer);
        /* Registered while the run loop is still held, and after the normal timer is gone. Its
           handler sits inside the view and does not keep it alive. */
        if (g_config.teardown_timer_ms > 0) {
            g_report.teardown_timer_result = VCALL(RunLoopVtbl, view->run_loop, register_timer, &view->teardown_timer,
                                                   (uint64_t)g_config.teardown_timer_ms);
        }
        VUNKNOWN(view->run_loop)->release(view->run_loop);
        view->run_loop = NULL;
    }
    if (view->display) {
        XDestroyWindow(view->display, view->window);
        XCloseDisplay(view->display);
        /* view_on_size and events_on_fd_is_set test this pointer, so late calls no longer reach
           Xlib. */
        view->display = NULL;
    }
    return RESULT_OK;
}

static tresult view_on_wheel(void* self, float distance) {
    (void)self;
    (void)distance;
    return RESULT_FALSE;
}

/* Fills both the key-down and the key-up slot of the table; the key is left to the host. */
static tresult view_on_key(void* self, tchar key, int16_t code, int16_t modifiers) {
    (void)self;
    (void)key;
    (void)code;
    (void)modifiers;
    return RESULT_FALSE;
}

static tresult view_get_size(void* self, ViewRect* size) {
    (void)self;
    /* The rectangle is filled in even when the configured result is a failure, so a test can see
       whether the host heeds the result. */
    if (size == NULL) return RESULT_INVALID_ARGUMENT;
    *size = (ViewRect){0, 0, g_config.width, g_config.height};
    return g_config.get_size_result;
}

/* Counts the call before looking at its argument, so refused calls show up too. An accepted
   rectangle such as {10, 10, 650, 490} becomes a 640 by 480 window; its position is ignored. */
static tresult view_on_size(void* self, ViewRect* size) {
    EditorView* view = view_of(self);
    ++g_report.on_size_calls;
    if (g_in_resize_view) ++g_report.on_size_in_resize_view;
    if (size == NULL) return RESULT_INVALID_ARGUMENT;
    if (g_config.on_size_result != RESULT_OK) return g_config.on_size_result;
    g_report.width = size->right - size->left;
    g_report.height = size->bottom - size->top;
    if (view->display) {
        XResizeWindow(view->display, view->window, (unsigned)g_report.width, (unsigned)g_report.height);
        XFlush(view->display);
    }
    return RESULT_OK;
}

static tresult view_on_focus(void* self, uint8_t state) {
    (void)self;
    (void)state;
    return RESULT_OK;
}

static tresult view_set_frame(void* self, void* frame) {
    EditorView* view = view_of(self);
    if (frame == NULL) ++g_report.null_frame_calls;
    /* The new frame is referenced before the old one is dropped. If both are the same object, the
       other order could free it in between. */
    if (frame) VUNKNOWN(frame)->add_ref(frame);
    drop_frame(view);
    view->frame = frame;
    g_report.has_frame = frame != NULL;
    return RESULT_OK;
}

static tresult view_can_resize(void* self) {
    (void)self;
    return g_config.can_resize_result;
}

/* Grows the rectangle to the right and downwards and keeps its left and top edges. With a minimum
   of 100 by 80, {10, 10, 60, 200} becomes {10, 10, 110, 200}: the width 50 is raised, the height
   190 stays. */
static tresult view_check_size_constraint(void* self, ViewRect* rect) {
    (void)self;
    ++g_report.check_size_calls;
    if (rect == NULL) return RESULT_INVALID_ARGUMENT;
    if (rect->right - rect->left < g_config.min_width) rect->right = rect->left + g_config.min_width;
    if (rect->bottom - rect->top < g_config.min_height) rect->bottom = rect->top + g_config.min_height;
    return RESULT_OK;
}

static const PlugViewVtbl kPlugViewVtbl = {
    {view_query_interface, view_add_ref, view_release},
    view_is_platform_type_supported,
    view_attached,
    view_removed,
    view_on_wheel,
    view_on_key,
    view_on_key,
    view_get_size,
    view_on_size,
    view_on_focus,
    view_set_frame,
    view_can_resize,
    view_check_size_constraint,
};

static tresult scale_set_factor(void* self, float factor) {
    (void)self;
    /* The factor is recorded and nothing else; the window keeps its size. */
    g_report.scale = factor;
    return RESULT_OK;
}

static const ContentScaleVtbl kContentScaleVtbl = {{view_query_interface, view_add_ref, view_release}, scale_set_factor};

static void events_on_fd_is_set(void* self, int fd) {
    EditorView* view = view_of(self);
    (void)fd;
    ++g_report.fd_calls;
    g_report.fd_thread = (uint64_t)pthread_self();
    /* One wake-up can bring several events, and Xlib reads them into its own queue. Any left there
       would not make the descriptor readable again, so the loop empties the queue. */
    while (view->display && XPending(view->display) > 0) {
        XEvent event;
        XNextEvent(view->display, &event);
        ++g_report.x_events;
    }
}

static const EventHandlerVtbl kEventHandlerVtbl = {{view_query_interface, view_add_ref, view_release},
                                                   events_on_fd_is_set};

/* Asks for the resize on the first tick since the report was last reset. The tick is counted
   before the frame and the width are tested, so a first tick without them uses up the chance. */
static void timer_on_timer(void* self) {
    EditorView* view = view_of(self);
    g_report.timer_thread = (uint64_t)pthread_self();
    if (g_report.timer_ticks++ == 0 && view->frame && g_config.request_width > 0) {
        ViewRect wanted = {0, 0, g_config.request_width, g_config.request_height};
        /* A host may call view_on_size from within resize_view. The flag lets that function count
           such nested calls apart from later ones. */
        g_in_resize_view = 1;
        g_report.resize_view_result = VCALL(PlugFrameVtbl, view->frame, resize_view, &view->view, &wanted);
        g_in_resize_view = 0;
    }
}

static const TimerHandlerVtbl kTimerHandlerVtbl = {{view_query_interface, view_add_ref, view_release},
                                                   timer_on_timer};

/* The teardown timer keeps no count: it lives and dies with its view. */
static tresult teardown_timer_query_interface(void* self, const uint8_t* iid, void** obj) {
    /* Hands out the same pointer without taking a reference, in keeping with the counters below. */
    if (same_iid(iid, IID_FUNKNOWN) || same_iid(iid, IID_TIMER_HANDLER)) {
        *obj = self;
        return RESULT_OK;
    }
    *obj = NULL;
    return RESULT_NO_INTERFACE;
}
/* Serves as both add_ref and release. The constant 1 means a release through this face never frees
   the view. */
static uint32_t teardown_timer_count(void* self) {
    (void)self;
    return 1;
}
static void teardown_timer_on_timer(void* self) {
    /* Reads its view, which a host calling it after the view went reads freed. */
    volatile uint32_t refcount = view_of(self)->refcount;
    (void)refcount;
    ++g_report.teardown_timer_ticks;
}

static const TimerHandlerVtbl kTeardownTimerVtbl = {
    {teardown_timer_query_interface, teardown_timer_count, teardown_timer_count}, teardown_timer_on_timer};

/* Returns the plug-view face with one reference that belongs to the caller, or NULL when creation
   is switched off, the name is not "editor" or memory runs out. calloc leaves frame, run_loop and
   display null, which the later null tests rely on. */
void* dtp_editor_view_create(const char* name) {
    if (g_config.create_null || name == NULL || strcmp(name, "editor") != 0) return NULL;
    EditorView* view = calloc(1, sizeof *view);
    if (view == NULL) return NULL;
    view->view = (ViewFace){&kPlugViewVtbl, view};
    view->scale = (ViewFace){&kContentScaleVtbl, view};
    view->events = (ViewFace){&kEventHandlerVtbl, view};
    view->timer = (ViewFace){&kTimerHandlerVtbl, view};
    view->teardown_timer = (ViewFace){&kTeardownTimerVtbl, view};
    view->refcount = 1;
    ++g_report.views_alive;
    return &view->view;
}
