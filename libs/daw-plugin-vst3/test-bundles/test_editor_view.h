/* The test bundles' X11 editor view: shared by the bundle that has one and the
 * tests that steer it (through the exported dtp_test_* hooks) and read what it
 * saw. The view makes a child window in the parent it is attached to, watches
 * its X connection and runs a timer through the host's run loop, and on its
 * first timer tick asks the host for a resize through its plug frame. It may
 * register a timer while it is removed and leave it behind. */
#ifndef DAW_VST3_TEST_EDITOR_VIEW_H
#define DAW_VST3_TEST_EDITOR_VIEW_H

#include <stdint.h>

typedef struct DtpEditorConfig {
    int32_t create_null;           /* createView returns null */
    int32_t platform_result;       /* isPlatformTypeSupported for X11EmbedWindowID */
    int32_t attached_result;       /* forced result of attached; 0 attaches for real */
    int32_t get_size_result;
    int32_t width, height;         /* reported by getSize and used for the child window */
    int32_t can_resize_result;
    int32_t on_size_result;
    int32_t min_width, min_height; /* checkSizeConstraint raises smaller sizes to these */
    int32_t request_width, request_height; /* asked for on the first timer tick; 0 asks nothing */
    int32_t teardown_timer_ms;     /* removed() registers a timer of this interval, never unregistered;
                                      like a careless plug-in's, it is not counted and goes with the view */
} DtpEditorConfig;

typedef struct DtpEditorReport {
    int32_t views_alive;
    int32_t attached_calls, removed_calls, null_frame_calls;
    int32_t has_frame;            /* a frame is set now */
    int32_t run_loop_found;       /* the frame answered IRunLoop */
    int32_t timer_ticks, fd_calls, x_events;
    uint64_t timer_thread, fd_thread; /* pthread_self() of the last call */
    uint64_t window, parent;      /* the child window and the parent it was made in */
    int32_t width, height;        /* the child window's size as last set */
    int32_t on_size_calls, check_size_calls;
    int32_t resize_view_result;   /* the frame's answer to the request, -100 before it */
    int32_t on_size_in_resize_view; /* onSize calls made while the request was being answered */
    int32_t teardown_timer_result;  /* the run loop's answer to the teardown timer, -100 before it */
    int32_t teardown_timer_ticks;
    float scale;
} DtpEditorReport;

#endif
