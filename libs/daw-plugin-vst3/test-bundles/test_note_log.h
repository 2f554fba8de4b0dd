/* The note log of the synth test bundles: every note-on and note-off a synth
 * instance received, with the project sample it plays at (the process
 * context's project time plus the event's sample offset; -1 without a
 * context), so that a test can check where each note landed. process()
 * appends (nothing once the log is full) and publishes the count after the
 * entry; a test reads the entries below the count it read. Shared by every
 * instance of a bundle in the process. */
#ifndef DTP_TEST_NOTE_LOG_H
#define DTP_TEST_NOTE_LOG_H

#include <stdint.h>

#define DTP_NOTE_LOG_CAPACITY 16384

typedef struct DtpNoteEvent {
    int64_t sample;
    int32_t pitch;
    int32_t on; /* 1 for a note-on with a velocity above 0, else 0 */
} DtpNoteEvent;

/* dtp_test_note_event_count: entries written so far. dtp_test_note_events:
 * copies the entries from `first` on, at most `capacity`; returns how many. */
typedef int32_t (*DtpNoteEventCount)(void);
typedef int32_t (*DtpNoteEvents)(DtpNoteEvent* out, int32_t first, int32_t capacity);

#endif
