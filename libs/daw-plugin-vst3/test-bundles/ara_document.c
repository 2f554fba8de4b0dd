/* The document of the fake ARA plug-in's document controllers: the graph the
 * host builds (kept per controller and checked: every object a call names
 * must be one the controller made, every graph change must lie inside an
 * edit cycle), the musical context and samples read back through the host's
 * readers, the archive the document stores and restores in chunks, and the
 * reader thread that keeps reading content and samples from a thread of its
 * own. Every call is logged with its arguments; ara_fake_control.h says how a
 * test scripts and reads all of it. */

#include "ara_plugin.h"

#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps a symbol visible outside the bundle even when the build hides symbols by default, so a
   test can look it up after loading. */
#define EXPORT __attribute__((visibility("default")))

/* Object kinds reuse the script's refusal constants, which lets create_object compare a kind
   directly with refuse_object. */
enum {
    OBJECT_MUSICAL_CONTEXT = DTP_ARA_REFUSE_MUSICAL_CONTEXT,
    OBJECT_REGION_SEQUENCE = DTP_ARA_REFUSE_REGION_SEQUENCE,
    OBJECT_AUDIO_SOURCE = DTP_ARA_REFUSE_AUDIO_SOURCE,
    OBJECT_AUDIO_MODIFICATION = DTP_ARA_REFUSE_AUDIO_MODIFICATION,
    OBJECT_PLAYBACK_REGION = DTP_ARA_REFUSE_PLAYBACK_REGION
};

/* The address of this node is the reference the host gets back from a create call. Nodes form a
   singly linked list with the newest first, owned by the document. */
typedef struct GraphObject {
    int kind;
    /* The host's handle for the same object. The fake never looks inside it and passes it back
       when it asks the host for content or samples. */
    void* host_ref;
    int32_t channel_count; /* audio sources */
    int64_t sample_count;
    struct GraphObject* next;
} GraphObject;

/* State of one document controller. The host pointer is borrowed and not freed here; the object
   list and the restored archive are owned and released in dtp_ara_document_destroy. */
struct DtpAraDocument {
    const AraHostInstance* host;
    /* A counter, not a flag, so nested edit cycles stay open until the outermost one ends. */
    int editing; /* beginEditing calls not yet ended */
    GraphObject* objects;
    /* Written into the head of a stored archive and taken over again when an archive of the fake's
       own form is restored, so a test can see state survive the round trip. */
    uint64_t revision; /* musical context contents read */
    uint8_t* restored; /* the last restored archive; its bytes start at restored_offset */
    /* Skips the head of an archive in the fake's own form and is 0 for a foreign one. Storing
       again sends just the bytes from here on, so heads do not pile up with repeated saves. */
    size_t restored_offset;
    size_t restored_length;
};

/* A script value of 0 selects 65536. The result is thus never zero, which the division in
   write_backwards and the step of the restore loop depend on. */
static uint32_t chunk_bytes(void) {
    const uint32_t chunk = dtp_ara_script()->archive_chunk_bytes;
    return chunk ? chunk : 65536u;
}

/* The script's value is a bit mask, so several calls can be made to throw in one test. */
static bool throws(uint32_t call) { return (dtp_ara_script()->throwing & call) != 0; }

/* Lets a script choose the integer used for true, for instance 2, to show whether the host accepts
   non-zero values other than 1. A scripted 0 falls back to 1, since it would otherwise turn
   success into failure. */
static ara_bool answer(bool value) {
    const int32_t true_value = dtp_ara_script()->true_value;
    return value ? (true_value ? true_value : 1) : 0;
}

/* Gives a suffix for the log line. A change outside an edit cycle is recorded this way but still
   carried out. */
static const char* edit_note(const DtpAraDocument* document) { return document->editing > 0 ? "" : " outside edit"; }

/* Compares addresses without following the pointer it was given, so a stale or NULL reference from
   the host can be looked up. The kind has to match too: an audio source passed as a region counts
   as unknown. */
static GraphObject* find_object(const DtpAraDocument* document, const void* object, int kind) {
    for (GraphObject* o = document->objects; o != NULL; o = o->next) {
        if ((const void*)o == object && o->kind == kind) return o;
    }
    return NULL;
}

static const char* known(const DtpAraDocument* document, const void* object, int kind) {
    return find_object(document, object, kind) ? "known" : "unknown";
}

/* Passing NULL for %s is undefined in C, and names and IDs come from the host. */
static const char* text_or_null(const char* text) { return text ? text : "(null)"; }

/* -------------------------------------------------------------- read-back -- */

static pthread_mutex_t g_readback_mutex = PTHREAD_MUTEX_INITIALIZER;
/* The latest content read from a host, shared by all controllers in the process and guarded by
   g_readback_mutex. A later read by another document replaces it. */
static DtpAraTempoEntry* g_tempo;
static size_t g_tempo_count;
static DtpAraBarSignature* g_bars;
static size_t g_bar_count;
/* One buffer per channel, up to DTP_ARA_MAX_CHANNELS_READ. Channels beyond that are requested from
   the host but not kept. */
static float* g_samples[DTP_ARA_MAX_CHANNELS_READ];
static size_t g_sample_count[DTP_ARA_MAX_CHANNELS_READ];

/* Every 16-byte entry of one content type, copied; NULL with count 0 when the
 * host has none. */
static void* read_content(const AraHostInstance* host, void* context_host_ref, int32_t type, size_t* count) {
    *count = 0;
    const AraContentAccessTable* content = host->content_access;
    void* reader =
        content->create_musical_context_content_reader(host->content_access_host, context_host_ref, type, NULL);
    /* No reader was created, so there is none to destroy. For the caller this looks the same as a
       host with zero events. */
    if (reader == NULL) return NULL;
    const int32_t events = content->get_content_reader_event_count(host->content_access_host, reader);
    /* A zero or negative event count leaves entries NULL, and control still reaches the destroy
       call below. */
    uint8_t* entries = events > 0 ? malloc((size_t)events * 16u) : NULL;
    if (entries != NULL) {
        for (int32_t i = 0; i < events; ++i) {
            const void* data = content->get_content_reader_data_for_event(host->content_access_host, reader, i);
            /* A missing entry ends the copy but keeps what came before: NULL at index 2 of 5
               leaves a count of 2. */
            if (data == NULL) break;
            memcpy(entries + (size_t)i * 16u, data, 16u);
            *count = (size_t)i + 1;
        }
    }
    /* Runs on every path that obtained a reader, including a failed allocation; otherwise the
       host's reader would leak. */
    content->destroy_content_reader(host->content_access_host, reader);
    return entries;
}

/* Reads the musical context as a plug-in does after it changed; counts one
 * revision. */
static void read_musical_context(DtpAraDocument* document, void* context_host_ref, size_t* tempo_count,
                                 size_t* bar_count) {
    /* Both host calls come before the lock is taken, so no host code runs while g_readback_mutex
       is held. */
    DtpAraTempoEntry* tempo = read_content(document->host, context_host_ref, 20, tempo_count);
    DtpAraBarSignature* bars = read_content(document->host, context_host_ref, 21, bar_count);
    /* Counts the read itself, even when the host offered no tempo or bar entries. */
    ++document->revision;
    pthread_mutex_lock(&g_readback_mutex);
    /* Old buffers are freed and the new ones installed under one lock, so a test never copies from
       a freed buffer or pairs an old count with new entries. */
    free(g_tempo);
    free(g_bars);
    g_tempo = tempo;
    g_tempo_count = *tempo_count;
    g_bars = bars;
    g_bar_count = *bar_count;
    pthread_mutex_unlock(&g_readback_mutex);
}

/* Reads up to DTP_ARA_MAX_SAMPLES_READ samples of every channel; how many. */
static size_t read_samples(const DtpAraDocument* document, const GraphObject* source) {
    const AraAudioAccessTable* audio = document->host->audio_access;
    /* Caps the read at DTP_ARA_MAX_SAMPLES_READ per channel; a shorter source is read whole. */
    const size_t count = source->sample_count < (int64_t)DTP_ARA_MAX_SAMPLES_READ ? (size_t)source->sample_count
                                                                                  : DTP_ARA_MAX_SAMPLES_READ;
    const size_t channels = source->channel_count > 0 ? (size_t)source->channel_count : 0;
    /* Asks for at least one element, because calloc of zero elements may return NULL and would
       then look like a failed allocation. */
    float** buffers = calloc(channels ? channels : 1, sizeof *buffers);
    bool ok = buffers != NULL;
    /* Stops at the first failed channel. The pointers after it are still NULL from the outer
       calloc, so the cleanup loop can free all of them. */
    for (size_t c = 0; ok && c < channels; ++c) ok = (buffers[c] = calloc(count ? count : 1, sizeof(float))) != NULL;
    void* reader =
        ok ? audio->create_audio_reader_for_source(document->host->audio_access_host, source->host_ref, 0) : NULL;
    /* The final 0 passed when creating the reader asks for 32-bit samples, matching the float
       buffers. The read covers all channels, beginning at sample 0. */
    ok = reader != NULL &&
         audio->read_audio_samples(document->host->audio_access_host, reader, 0, (int64_t)count, (void* const*)buffers);
    /* The reader goes back to the host whether or not the read succeeded. */
    if (reader != NULL) audio->destroy_audio_reader(document->host->audio_access_host, reader);
    pthread_mutex_lock(&g_readback_mutex);
    /* Visits every kept channel, not just those of this source, so samples of an earlier source
       with more channels, or from before a failed read, do not linger. */
    for (size_t c = 0; c < DTP_ARA_MAX_CHANNELS_READ; ++c) {
        free(g_samples[c]);
        g_samples[c] = NULL;
        g_sample_count[c] = 0;
        if (ok && c < channels) {
            g_samples[c] = buffers[c];
            g_sample_count[c] = count;
            /* Ownership has moved to g_samples; clearing the pointer keeps the cleanup below from
               freeing that buffer. */
            buffers[c] = NULL;
        }
    }
    pthread_mutex_unlock(&g_readback_mutex);
    /* Frees what was not handed over: channels past the kept limit, or all of them after a
       failure. */
    for (size_t c = 0; buffers != NULL && c < channels; ++c) free(buffers[c]);
    free(buffers);
    return ok ? count : 0;
}

/* ---------------------------------------------------------- reader thread -- */

typedef struct ReaderThread {
    pthread_t thread;
    /* True from a successful pthread_create until the join, and guarded by g_reader_mutex. */
    bool running;
    /* Atomic because the thread polls it without taking a lock. */
    atomic_bool stop;
    /* Serves to match the thread with its document when joining; the thread itself does not use
       it. */
    const DtpAraDocument* document;
    const AraHostInstance* host;
    void* context_host_ref;
    /* This and the neighbouring fields are copies, so the thread does not touch the object list,
       which the host may change while it runs. */
    void* source_host_ref;
    int32_t channel_count;
    int64_t sample_count;
    /* A private copy, since g_samples can be replaced by another read while the thread compares
       against it. */
    float* reference; /* channel 0 as sample access found it */
    size_t reference_count;
} ReaderThread;

/* Guards starting and joining. The thread never takes it, so joining while holding it cannot
   deadlock. Where both locks are needed, this one is taken before g_readback_mutex. */
static pthread_mutex_t g_reader_mutex = PTHREAD_MUTEX_INITIALIZER;
/* There is one reader thread for the whole process, not one per document. */
static ReaderThread g_reader;
/* Atomic so that a test can read the counters while the thread runs. The enum below gives the
   index of each, so its order and the array size of 7 belong together. */
static atomic_uint_fast64_t g_stats[7];
enum { STAT_ROUNDS, STAT_CONTENT, STAT_CONTENT_REFUSED, STAT_TORN, STAT_SAMPLES, STAT_SAMPLES_REFUSED, STAT_MISMATCH };

static void bump(int stat) { atomic_fetch_add(&g_stats[stat], 1); }

/* Checks what a consistent snapshot must satisfy, so a list caught halfway through a host update
   tends to show up. Times of 0, 2, 2 fail because both columns of the tempo map must strictly
   rise. */
static bool entries_valid(int32_t type, const uint8_t* entries, size_t n) {
    if (type == 20) {
        const DtpAraTempoEntry* tempo = (const DtpAraTempoEntry*)entries;
        /* Two points are the minimum, since a single one defines no tempo, and the map has to
           begin at zero on both axes. */
        if (n < 2 || tempo[0].time_seconds != 0.0 || tempo[0].quarters != 0.0) return false;
        for (size_t i = 1; i < n; ++i) {
            /* Written as a negated greater-than so that NaN, for which every ordering comparison
               is false, is rejected too. Infinity would pass the comparison and needs the isfinite
               test. */
            if (!(tempo[i].time_seconds > tempo[i - 1].time_seconds) || !(tempo[i].quarters > tempo[i - 1].quarters) ||
                !isfinite(tempo[i].time_seconds) || !isfinite(tempo[i].quarters)) {
                return false;
            }
        }
        return true;
    }
    /* Any type other than 20 is treated as bar signatures; the reader thread passes just 20 and
       21. */
    const DtpAraBarSignature* bars = (const DtpAraBarSignature*)entries;
    if (n < 1 || bars[0].quarters != 0.0) return false;
    /* Starts at 0, unlike the tempo loop, because the first signature's numerator and denominator
       need checking as well. */
    for (size_t i = 0; i < n; ++i) {
        if (bars[i].numerator < 1 || bars[i].denominator < 1) return false;
        if (i > 0 && !(bars[i].quarters > bars[i - 1].quarters)) return false;
    }
    return true;
}

enum { kReaderWindow = 64 };

/* Body of the reader thread: each round reads tempo, bars and one window of samples through the
   host's callbacks and counts the outcome. It keeps going after a refusal, since the host may
   withdraw access at any moment while it runs. */
static void* reader_thread_main(void* unused) {
    (void)unused;
    ReaderThread* r = &g_reader;
    const AraAudioAccessTable* audio = r->host->audio_access;
    void* audio_host = r->host->audio_access_host;
    const size_t channels = r->channel_count > 0 ? (size_t)r->channel_count : 0;
    /* One block holds the windows of all channels back to back. The extra element keeps the size
       above zero for a source without channels. */
    float* window = calloc(channels * kReaderWindow + 1, sizeof(float));
    void** buffers = calloc(channels + 1, sizeof *buffers);
    /* Channel 1 begins at window + 64, channel 2 at window + 128, and so on. */
    for (size_t c = 0; window != NULL && buffers != NULL && c < channels; ++c) buffers[c] = window + c * kReaderWindow;
    /* This reader lives as long as the thread, whereas content readers are made anew on each read.
       If the host refuses it, every round counts as a refused sample read. */
    void* reader = audio->create_audio_reader_for_source(audio_host, r->source_host_ref, 0);
    /* The stop flag is checked once per round, so a join waits for the round in progress. */
    for (uint64_t round = 0; !atomic_load(&r->stop); ++round) {
        for (int32_t type = 20; type <= 21; ++type) {
            size_t n = 0;
            uint8_t* entries = read_content(r->host, r->context_host_ref, type, &n);
            if (entries == NULL) {
                bump(STAT_CONTENT_REFUSED);
                /* Moves on to the next content type, not the next round, so samples are still read
                   when content is refused. */
                continue;
            }
            bump(STAT_CONTENT);
            if (!entries_valid(type, entries, n)) bump(STAT_TORN);
            free(entries);
        }
        const int64_t span = r->sample_count + 2 * kReaderWindow;
        /* Positions run from -64 to sample_count + 63, so windows also fall before the start and
           past the end. With 1000 samples the span is 1128: round 0 reads at -64, round 1 at -27,
           and round 31 wraps to 1147 - 1128 - 64 = -45. */
        const int64_t position = (int64_t)(round * 37 % (uint64_t)span) - kReaderWindow;
        if (reader == NULL || buffers == NULL || window == NULL ||
            !audio->read_audio_samples(audio_host, reader, position, kReaderWindow, (void* const*)buffers)) {
            bump(STAT_SAMPLES_REFUSED);
        } else {
            bump(STAT_SAMPLES);
            /* The first 64 floats are channel 0, the one channel that has a reference to compare
               with. */
            for (int64_t j = 0; j < kReaderWindow; ++j) {
                const int64_t at = position + j;
                if (at < 0 || at >= r->sample_count) {
                    /* Outside the source the host has to deliver silence. At position -27 the
                       first 27 samples must be zero and index 27 is sample 0. */
                    if (window[j] != 0.0f) bump(STAT_MISMATCH);
                } else if ((size_t)at < r->reference_count && window[j] != r->reference[at]) {
                    bump(STAT_MISMATCH);
                }
            }
        }
        bump(STAT_ROUNDS);
    }
    /* Done on this thread before it exits, so once the join returns the host has its reader back. */
    if (reader != NULL) audio->destroy_audio_reader(audio_host, reader);
    free(buffers);
    free(window);
    return NULL;
}

static void start_reader_thread(DtpAraDocument* document, const GraphObject* source) {
    pthread_mutex_lock(&g_reader_mutex);
    /* While a thread is running, further calls change nothing, even for another source or
       document. */
    if (!g_reader.running) {
        const GraphObject* context = NULL;
        /* The list is newest first, so this picks the musical context created last. */
        for (const GraphObject* o = document->objects; o != NULL && context == NULL; o = o->next) {
            if (o->kind == OBJECT_MUSICAL_CONTEXT) context = o;
        }
        free(g_reader.reference);
        g_reader.reference = NULL;
        g_reader.reference_count = 0;
        pthread_mutex_lock(&g_readback_mutex);
        /* Relies on read_samples having just stored channel 0. The extra byte keeps the request
           above zero when there are no samples; without a reference the comparison is skipped. */
        if (g_samples[0] != NULL && (g_reader.reference = malloc(g_sample_count[0] * sizeof(float) + 1)) != NULL) {
            memcpy(g_reader.reference, g_samples[0], g_sample_count[0] * sizeof(float));
            g_reader.reference_count = g_sample_count[0];
        }
        pthread_mutex_unlock(&g_readback_mutex);
        g_reader.document = document;
        g_reader.host = document->host;
        g_reader.context_host_ref = context ? context->host_ref : NULL;
        g_reader.source_host_ref = source->host_ref;
        g_reader.channel_count = source->channel_count;
        g_reader.sample_count = source->sample_count;
        /* Cleared before the thread starts, as the previous join left it set and the new thread
           would stop at once. */
        atomic_store(&g_reader.stop, false);
        /* All fields are filled in before this call, which makes them visible to the new thread.
           If creation fails, running stays false and later joins have nothing to wait for. */
        g_reader.running = pthread_create(&g_reader.thread, NULL, reader_thread_main, NULL) == 0;
    }
    pthread_mutex_unlock(&g_reader_mutex);
}

/* Joins the reader thread when it reads for `document` (any with NULL). */
static void join_reader_thread(const DtpAraDocument* document) {
    pthread_mutex_lock(&g_reader_mutex);
    if (g_reader.running && (document == NULL || document == g_reader.document)) {
        /* The flag has to be set before the join, or the join would wait forever. */
        atomic_store(&g_reader.stop, true);
        pthread_join(g_reader.thread, NULL);
        g_reader.running = false;
        g_reader.document = NULL;
    }
    pthread_mutex_unlock(&g_reader_mutex);
}

/* ---------------------------------------------------------------- editing -- */

#define DOCUMENT_OR_RETURN(call, result)                                                                               \
    DtpAraDocument* document = dtp_ara_document_of(controller);                                                        \
    if (document == NULL) {                                                                                            \
        dtp_ara_log("%s unknown controller", call);                                                                    \
        return result;                                                                                                 \
    }

static void begin_editing(void* controller) {
    /* The macro declares document for the rest of the function. Its empty second argument expands
       to a plain return, as needed in a void function. */
    DOCUMENT_OR_RETURN("beginEditing", );
    ++document->editing;
    dtp_ara_log("beginEditing");
}

static void end_editing(void* controller) {
    DOCUMENT_OR_RETURN("endEditing", );
    /* An unmatched call is noted in the log, and the guard below keeps the counter from going
       negative, so the next beginEditing still opens a cycle. */
    dtp_ara_log("endEditing%s", document->editing > 0 ? "" : " without beginEditing");
    if (document->editing > 0) --document->editing;
}

static void update_document_properties(void* controller, const AraDocumentProperties* properties) {
    DOCUMENT_OR_RETURN("updateDocumentProperties", );
    dtp_ara_log("updateDocumentProperties size=%zu name=%s%s", properties->struct_size, text_or_null(properties->name),
                edit_note(document));
}

/* ------------------------------------------------------------------ graph -- */

/* NULL when the script refuses this kind (after logging `line`), or throws. */
static GraphObject* create_object(DtpAraDocument* document, int kind, void* host_ref, const char* call,
                                  const char* line) {
    /* A script can refuse one kind of object at a time. The throw applies to that refused kind and
       comes before the refusal is logged. */
    if (dtp_ara_script()->refuse_object == (uint32_t)kind) {
        if (throws(DTP_ARA_THROW_CREATE_OBJECT)) dtp_ara_throw(call);
        dtp_ara_log("%s refused", line);
        return NULL;
    }
    /* Zeroed memory means the sample and channel counts stay 0 for kinds other than audio sources. */
    GraphObject* object = calloc(1, sizeof *object);
    if (object == NULL) return NULL;
    object->kind = kind;
    object->host_ref = host_ref;
    /* Prepending makes the list newest first, an order start_reader_thread relies on when it looks
       for a context. */
    object->next = document->objects;
    document->objects = object;
    return object;
}

static void destroy_object(DtpAraDocument* document, void* object, int kind, const char* call) {
    /* An unknown reference is logged and otherwise ignored, so destroying an object twice does not
       free it twice. Objects that depend on this one are not looked for. */
    GraphObject* found = find_object(document, object, kind);
    dtp_ara_log("%s%s%s", call, found ? "" : " unknown object", edit_note(document));
    /* Walks the links instead of the nodes, so removing the first node needs no special case. The
       loop is skipped when nothing was found. */
    for (GraphObject** link = &document->objects; found != NULL && *link != NULL; link = &(*link)->next) {
        if (*link == found) {
            *link = found->next;
            free(found);
            break;
        }
    }
}

static void* create_musical_context(void* controller, void* host_ref, const AraMusicalContextProperties* properties) {
    DOCUMENT_OR_RETURN("createMusicalContext", NULL);
    char line[256];
    /* The line is built before the object exists so that a refusal logs the same arguments as a
       success. snprintf cuts off text that does not fit. */
    snprintf(line, sizeof line, "createMusicalContext size=%zu name=%s order=%d color=%s", properties->struct_size,
             text_or_null(properties->name), properties->order_index, properties->color ? "set" : "none");
    GraphObject* object = create_object(document, OBJECT_MUSICAL_CONTEXT, host_ref, "createMusicalContext", line);
    if (object == NULL) return NULL;
    size_t tempo = 0, bars = 0;
    /* Calls back into the host while the host is still inside its create call. It uses host_ref,
       because the host does not have the new object's reference yet. */
    read_musical_context(document, host_ref, &tempo, &bars);
    dtp_ara_log("%s tempo=%zu bars=%zu%s", line, tempo, bars, edit_note(document));
    return object;
}

static void update_musical_context_content(void* controller, void* musical_context, const AraTimeRange* range,
                                           int32_t flags) {
    DOCUMENT_OR_RETURN("updateMusicalContextContent", );
    GraphObject* context = find_object(document, musical_context, OBJECT_MUSICAL_CONTEXT);
    size_t tempo = 0, bars = 0;
    /* Rereads the whole context whatever range the host names; the range is only logged. For an
       unknown context nothing is read and both counts stay 0. */
    if (context != NULL) read_musical_context(document, context->host_ref, &tempo, &bars);
    dtp_ara_log("updateMusicalContextContent context=%s range=%s flags=%d tempo=%zu bars=%zu%s",
                context ? "known" : "unknown", range ? "set" : "none", flags, tempo, bars, edit_note(document));
    /* Throws after the read and the log line, so a test can still see what the call did. */
    if (throws(DTP_ARA_THROW_UPDATE_CONTENT)) dtp_ara_throw("updateMusicalContextContent");
}

static void destroy_musical_context(void* controller, void* musical_context) {
    DOCUMENT_OR_RETURN("destroyMusicalContext", );
    destroy_object(document, musical_context, OBJECT_MUSICAL_CONTEXT, "destroyMusicalContext");
}

static void* create_region_sequence(void* controller, void* host_ref, const AraRegionSequenceProperties* properties) {
    DOCUMENT_OR_RETURN("createRegionSequence", NULL);
    char line[256];
    /* An unknown musical context is reported in the line but does not keep the sequence from being
       created. */
    snprintf(line, sizeof line, "createRegionSequence size=%zu name=%s order=%d context=%s color=%s",
             properties->struct_size, text_or_null(properties->name), properties->order_index,
             known(document, properties->musical_context, OBJECT_MUSICAL_CONTEXT), properties->color ? "set" : "none");
    GraphObject* object = create_object(document, OBJECT_REGION_SEQUENCE, host_ref, "createRegionSequence", line);
    if (object != NULL) dtp_ara_log("%s%s", line, edit_note(document));
    return object;
}

static void destroy_region_sequence(void* controller, void* sequence) {
    DOCUMENT_OR_RETURN("destroyRegionSequence", );
    destroy_object(document, sequence, OBJECT_REGION_SEQUENCE, "destroyRegionSequence");
}

static void* create_audio_source(void* controller, void* host_ref, const AraAudioSourceProperties* properties) {
    DOCUMENT_OR_RETURN("createAudioSource", NULL);
    char line[256];
    snprintf(line, sizeof line,
             "createAudioSource size=%zu name=%s id=%s samples=%lld rate=%g channels=%d wide=%d "
             "arrangement=%d/%s",
             properties->struct_size, text_or_null(properties->name), text_or_null(properties->persistent_id),
             (long long)properties->sample_count, properties->sample_rate, properties->channel_count,
             properties->merits_64_bit_samples, properties->channel_arrangement_data_type,
             properties->channel_arrangement ? "set" : "none");
    GraphObject* object = create_object(document, OBJECT_AUDIO_SOURCE, host_ref, "createAudioSource", line);
    if (object == NULL) return NULL;
    /* Kept because read_samples and the reader thread size their buffers and reads from these two
       values, and properties belongs to the caller. */
    object->channel_count = properties->channel_count;
    object->sample_count = properties->sample_count;
    dtp_ara_log("%s%s", line, edit_note(document));
    return object;
}

static void enable_audio_source_samples_access(void* controller, void* audio_source, ara_bool enable) {
    DOCUMENT_OR_RETURN("enableAudioSourceSamplesAccess", );
    GraphObject* source = find_object(document, audio_source, OBJECT_AUDIO_SOURCE);
    /* Samples are read at once, within the host's call. Disabling, or naming an unknown source,
       reads nothing and leaves earlier samples in place. */
    const size_t read = enable && source ? read_samples(document, source) : 0;
    dtp_ara_log("enableAudioSourceSamplesAccess source=%s enable=%d read=%zu", source ? "known" : "unknown", enable,
                read);
    /* Starts after read_samples so that its result can serve as the reference. Disabling access
       does not stop the thread; it reads on until its document is destroyed or everything is
       reset. */
    if (enable && source && (dtp_ara_script()->document_flags & DTP_ARA_READER_THREAD)) {
        start_reader_thread(document, source);
    }
}

static void destroy_audio_source(void* controller, void* audio_source) {
    DOCUMENT_OR_RETURN("destroyAudioSource", );
    destroy_object(document, audio_source, OBJECT_AUDIO_SOURCE, "destroyAudioSource");
}

static void* create_audio_modification(void* controller, void* audio_source, void* host_ref,
                                       const AraAudioModificationProperties* properties) {
    DOCUMENT_OR_RETURN("createAudioModification", NULL);
    char line[256];
    snprintf(line, sizeof line, "createAudioModification size=%zu source=%s name=%s id=%s", properties->struct_size,
             known(document, audio_source, OBJECT_AUDIO_SOURCE), text_or_null(properties->name),
             text_or_null(properties->persistent_id));
    GraphObject* object = create_object(document, OBJECT_AUDIO_MODIFICATION, host_ref, "createAudioModification", line);
    if (object != NULL) dtp_ara_log("%s%s", line, edit_note(document));
    return object;
}

static void destroy_audio_modification(void* controller, void* modification) {
    DOCUMENT_OR_RETURN("destroyAudioModification", );
    destroy_object(document, modification, OBJECT_AUDIO_MODIFICATION, "destroyAudioModification");
}

static void* create_playback_region(void* controller, void* modification, void* host_ref,
                                    const AraPlaybackRegionProperties* properties) {
    DOCUMENT_OR_RETURN("createPlaybackRegion", NULL);
    /* Larger than the other line buffers because this call has the most fields. Times are logged
       as start+duration, so 1+2 means two seconds from second 1. */
    char line[320];
    snprintf(line, sizeof line,
             "createPlaybackRegion size=%zu modification=%s flags=%d modification_time=%g+%g "
             "playback_time=%g+%g context=%s sequence=%s name=%s color=%s",
             properties->struct_size, known(document, modification, OBJECT_AUDIO_MODIFICATION),
             properties->transformation_flags, properties->start_in_modification, properties->duration_in_modification,
             properties->start_in_playback, properties->duration_in_playback,
             known(document, properties->musical_context, OBJECT_MUSICAL_CONTEXT),
             known(document, properties->region_sequence, OBJECT_REGION_SEQUENCE), text_or_null(properties->name),
             properties->color ? "set" : "none");
    GraphObject* object = create_object(document, OBJECT_PLAYBACK_REGION, host_ref, "createPlaybackRegion", line);
    if (object != NULL) dtp_ara_log("%s%s", line, edit_note(document));
    return object;
}

static void destroy_playback_region(void* controller, void* region) {
    DOCUMENT_OR_RETURN("destroyPlaybackRegion", );
    destroy_object(document, region, OBJECT_PLAYBACK_REGION, "destroyPlaybackRegion");
    /* The region is already unlinked and freed by now, so the throw does not leave it in the list. */
    if (throws(DTP_ARA_THROW_DESTROY_OBJECT)) dtp_ara_throw("destroyPlaybackRegion");
}

/* --------------------------------------------------------------- archives -- */

static void write_u64_le(uint8_t* out, uint64_t value) {
    /* Shifting fixes the byte order whatever the machine: 0x0102 is written as 02 01 followed by
       six zero bytes. */
    for (int i = 0; i < 8; ++i) out[i] = (uint8_t)(value >> (8 * i));
}
static uint64_t read_u64_le(const uint8_t* in) {
    uint64_t value = 0;
    /* The cast comes before the shift, because a byte promoted to int could not be shifted by 32
       or more. */
    for (int i = 0; i < 8; ++i) value |= (uint64_t)in[i] << (8 * i);
    return value;
}

/* Writes `length` bytes at `position` in chunks, the last chunk first;
 * false at the first refused write. */
static bool write_backwards(const DtpAraDocument* document, void* writer, size_t position, const uint8_t* bytes,
                            size_t length, size_t* chunks) {
    const AraArchivingTable* archiving = document->host->archiving;
    const size_t chunk = chunk_bytes();
    /* Rounds up: 10 bytes in chunks of 4 give 9 / 4 + 1 = 3, written as 8-10, 4-8 and 0-4. Zero
       length gives no chunks, and testing before decrementing keeps the unsigned index from
       wrapping. */
    for (size_t k = length == 0 ? 0 : (length - 1) / chunk + 1; k-- > 0;) {
        const size_t from = k * chunk;
        const size_t to = length - from < chunk ? length : from + chunk;
        /* Counted before the write, so a refused chunk is included in the logged number. */
        ++*chunks;
        if (!archiving->write_bytes_to_archive(document->host->archiving_host, writer, position + from, to - from,
                                               bytes + from)) {
            return false;
        }
    }
    return true;
}

static ara_bool store_objects_to_archive(void* controller, void* writer, const void* filter) {
    DOCUMENT_OR_RETURN("storeObjectsToArchive", 0);
    const DtpAraScript* script = dtp_ara_script();
    size_t chunks = 0;
    size_t bytes = 0;
    bool written = true;
    /* The archive consists of the head, the restored payload and the padding, in that order. With
       the flag set nothing is written, yet written stays true and the call can still report
       success. */
    if (!(script->document_flags & DTP_ARA_STORE_WRITES_NOTHING)) {
        uint8_t head[DTP_ARA_DOCUMENT_HEAD_BYTES];
        memcpy(head, DTP_ARA_DOCUMENT_MAGIC, 7);
        /* The revision follows the 7 magic bytes, at the same offset restore reads it from. */
        write_u64_le(head + 7, document->revision);
        const size_t payload = document->restored_length;
        const size_t padding = (size_t)script->store_padding_bytes;
        uint8_t* pad = padding ? malloc(padding) : NULL;
        if (pad != NULL) memset(pad, 'p', padding);
        /* Goes from the highest position to the lowest: padding, payload, then head. The chain
           stops at the first refused write, so the head is present only when all the rest was
           accepted. */
        written = (padding == 0 || pad != NULL) &&
                  write_backwards(document, writer, sizeof head + payload, pad, padding, &chunks) &&
                  write_backwards(document, writer, sizeof head,
                                  document->restored ? document->restored + document->restored_offset : NULL, payload,
                                  &chunks) &&
                  write_backwards(document, writer, 0, head, sizeof head, &chunks);
        free(pad);
        /* The full size the archive should have, also when a write was refused. */
        bytes = sizeof head + payload + padding;
    }
    dtp_ara_log("storeObjectsToArchive filter=%s bytes=%zu chunks=%zu%s", filter ? "set" : "none", bytes, chunks,
                written ? "" : " refused write");
    if (throws(DTP_ARA_THROW_STORE)) dtp_ara_throw("storeObjectsToArchive");
    /* A scripted failure takes precedence over a scripted claim of success. */
    if (script->document_flags & DTP_ARA_STORE_FAILS) return 0;
    return answer(written || (script->document_flags & DTP_ARA_STORE_CLAIMS_SUCCESS));
}

static bool archive_id_known(const char* id) {
    const AraFactory* factory = dtp_ara_factory();
    if (id == NULL) return false;
    /* The plug-in's own format is tried first, then the compatible ones. NULL in the ID or in the
       list is tolerated, as strcmp would not accept it. */
    if (factory->document_archive_id != NULL && strcmp(id, factory->document_archive_id) == 0) return true;
    for (size_t i = 0;
         factory->compatible_document_archive_ids != NULL && i < factory->compatible_document_archive_id_count; ++i) {
        const char* compatible = factory->compatible_document_archive_ids[i];
        if (compatible != NULL && strcmp(id, compatible) == 0) return true;
    }
    return false;
}

static ara_bool restore_objects_from_archive(void* controller, void* reader, const void* filter) {
    DOCUMENT_OR_RETURN("restoreObjectsFromArchive", 0);
    const AraArchivingTable* archiving = document->host->archiving;
    void* host = document->host->archiving_host;
    const char* id = archiving->get_document_archive_id(host, reader);
    /* The ID is checked before the size is asked for, so no byte of an unknown archive is read. */
    if (!archive_id_known(id)) {
        dtp_ara_log("restoreObjectsFromArchive id=%s unknown archive id%s", text_or_null(id), edit_note(document));
        return 0;
    }
    const size_t size = archiving->get_archive_size(host, reader);
    /* An empty archive still gets a buffer, so NULL means just that allocation failed. */
    uint8_t* buffer = malloc(size ? size : 1);
    size_t chunks = 0;
    bool read = buffer != NULL;
    for (size_t at = 0; read && at < size; at += chunk_bytes()) {
        /* The last chunk is shortened to end at size: 10 bytes in chunks of 4 are read as 4, 4 and
           2. A refused read ends the loop. */
        const size_t length = size - at < chunk_bytes() ? size - at : chunk_bytes();
        ++chunks;
        read = archiving->read_bytes_from_archive(host, reader, at, length, buffer + at);
    }
    /* Asks for one byte directly behind the archive to exercise the host's range check; the answer
       does not affect the restore. */
    if (read && (dtp_ara_script()->document_flags & DTP_ARA_RESTORE_READS_PAST_END)) {
        uint8_t past;
        (void)archiving->read_bytes_from_archive(host, reader, size, 1, &past);
    }
    /* The length is checked first so that the magic and the revision are not read beyond a short
       buffer. */
    const bool own = read && size >= DTP_ARA_DOCUMENT_HEAD_BYTES && memcmp(buffer, DTP_ARA_DOCUMENT_MAGIC, 7) == 0;
    dtp_ara_log("restoreObjectsFromArchive id=%s filter=%s bytes=%zu chunks=%zu form=%s%s%s", id,
                filter ? "set" : "none", size, chunks, own ? "own" : "foreign", read ? "" : " read refused",
                edit_note(document));
    /* On failure the document keeps its earlier restored archive and revision. The buffer is freed
       before the throw, which would otherwise skip the release. */
    if (!read || (dtp_ara_script()->document_flags & DTP_ARA_RESTORE_FAILS) || throws(DTP_ARA_THROW_RESTORE)) {
        free(buffer);
        if (throws(DTP_ARA_THROW_RESTORE)) dtp_ara_throw("restoreObjectsFromArchive");
        return 0;
    }
    free(document->restored);
    document->restored = buffer;
    /* A foreign archive is kept whole as payload, and a later store puts the fake's own head in
       front of it. */
    document->restored_offset = own ? DTP_ARA_DOCUMENT_HEAD_BYTES : 0;
    document->restored_length = size - document->restored_offset;
    /* A foreign archive carries no revision the fake can read, so the current count stays. */
    if (own) document->revision = read_u64_le(buffer + 7);
    return answer(true);
}

/* --------------------------------------------------------------- controls -- */

DtpAraDocument* dtp_ara_document_create(const AraHostInstance* host) {
    DtpAraDocument* document = calloc(1, sizeof *document);
    /* Stores the pointer without copying, so the host instance has to outlive the document. */
    if (document != NULL) document->host = host;
    return document;
}

void dtp_ara_document_destroy(DtpAraDocument* document) {
    if (document == NULL) return;
    /* Comes first because the thread calls through the host instance, which may go away once the
       controller is destroyed. */
    join_reader_thread(document);
    /* Frees objects the host did not destroy itself, without logging them. */
    while (document->objects != NULL) {
        GraphObject* next = document->objects->next;
        free(document->objects);
        document->objects = next;
    }
    free(document->restored);
    free(document);
}

void dtp_ara_document_fill_table(AraDocumentControllerTable* table) {
    /* Each bit set in this mask leaves one slot NULL, so a test can see how the host deals with an
       absent function. Slots not named below, and struct_size, are left to the caller. */
    const uint32_t missing = dtp_ara_script()->missing_functions;
#define DTP_FILL(bit, slot, function) table->slot = (missing & (1u << (bit))) ? NULL : (function)
    DTP_FILL(DTP_ARA_FN_BEGIN_EDITING, begin_editing, begin_editing);
    DTP_FILL(DTP_ARA_FN_END_EDITING, end_editing, end_editing);
    DTP_FILL(DTP_ARA_FN_UPDATE_DOCUMENT_PROPERTIES, update_document_properties, update_document_properties);
    DTP_FILL(DTP_ARA_FN_CREATE_MUSICAL_CONTEXT, create_musical_context, create_musical_context);
    DTP_FILL(DTP_ARA_FN_UPDATE_MUSICAL_CONTEXT_CONTENT, update_musical_context_content, update_musical_context_content);
    DTP_FILL(DTP_ARA_FN_DESTROY_MUSICAL_CONTEXT, destroy_musical_context, destroy_musical_context);
    DTP_FILL(DTP_ARA_FN_CREATE_REGION_SEQUENCE, create_region_sequence, create_region_sequence);
    DTP_FILL(DTP_ARA_FN_DESTROY_REGION_SEQUENCE, destroy_region_sequence, destroy_region_sequence);
    DTP_FILL(DTP_ARA_FN_CREATE_AUDIO_SOURCE, create_audio_source, create_audio_source);
    DTP_FILL(DTP_ARA_FN_ENABLE_SAMPLES_ACCESS, enable_audio_source_samples_access, enable_audio_source_samples_access);
    DTP_FILL(DTP_ARA_FN_DESTROY_AUDIO_SOURCE, destroy_audio_source, destroy_audio_source);
    DTP_FILL(DTP_ARA_FN_CREATE_AUDIO_MODIFICATION, create_audio_modification, create_audio_modification);
    DTP_FILL(DTP_ARA_FN_DESTROY_AUDIO_MODIFICATION, destroy_audio_modification, destroy_audio_modification);
    DTP_FILL(DTP_ARA_FN_CREATE_PLAYBACK_REGION, create_playback_region, create_playback_region);
    DTP_FILL(DTP_ARA_FN_DESTROY_PLAYBACK_REGION, destroy_playback_region, destroy_playback_region);
    DTP_FILL(DTP_ARA_FN_RESTORE_OBJECTS, restore_objects_from_archive, restore_objects_from_archive);
    DTP_FILL(DTP_ARA_FN_STORE_OBJECTS, store_objects_to_archive, store_objects_to_archive);
#undef DTP_FILL
}

void dtp_ara_document_reset(void) {
    /* Has to come before the counters are cleared, or a running thread could raise them again
       afterwards. */
    join_reader_thread(NULL);
    for (size_t i = 0; i < sizeof g_stats / sizeof g_stats[0]; ++i) atomic_store(&g_stats[i], 0);
    pthread_mutex_lock(&g_readback_mutex);
    free(g_tempo);
    free(g_bars);
    g_tempo = NULL;
    g_bars = NULL;
    g_tempo_count = g_bar_count = 0;
    for (size_t c = 0; c < DTP_ARA_MAX_CHANNELS_READ; ++c) {
        free(g_samples[c]);
        g_samples[c] = NULL;
        g_sample_count[c] = 0;
    }
    pthread_mutex_unlock(&g_readback_mutex);
}

/* Copies up to `capacity` of the `count` entries of `size` bytes; returns
 * `count`. The caller holds the read-back lock. */
static size_t copy_entries(void* out, size_t capacity, const void* entries, size_t count, size_t size) {
    /* The copy is limited by capacity while the full count is returned: with 5 entries and room
       for 3, three are copied and 5 comes back. Passing NULL asks for the count alone. */
    if (out != NULL && entries != NULL) memcpy(out, entries, (count < capacity ? count : capacity) * size);
    return count;
}

EXPORT size_t dtp_ara_read_tempo(DtpAraTempoEntry* entries, size_t capacity) {
    pthread_mutex_lock(&g_readback_mutex);
    const size_t n = copy_entries(entries, capacity, g_tempo, g_tempo_count, sizeof *entries);
    pthread_mutex_unlock(&g_readback_mutex);
    return n;
}

EXPORT size_t dtp_ara_read_bars(DtpAraBarSignature* bars, size_t capacity) {
    pthread_mutex_lock(&g_readback_mutex);
    const size_t n = copy_entries(bars, capacity, g_bars, g_bar_count, sizeof *bars);
    pthread_mutex_unlock(&g_readback_mutex);
    return n;
}

EXPORT size_t dtp_ara_read_samples(uint32_t channel, float* samples, size_t capacity) {
    /* Checked before the arrays are indexed; an out-of-range channel looks the same as one without
       samples. */
    if (channel >= DTP_ARA_MAX_CHANNELS_READ) return 0;
    pthread_mutex_lock(&g_readback_mutex);
    const size_t n = copy_entries(samples, capacity, g_samples[channel], g_sample_count[channel], sizeof *samples);
    pthread_mutex_unlock(&g_readback_mutex);
    return n;
}

EXPORT void dtp_ara_reader_stats(DtpAraReaderStats* stats) {
    /* The counters are loaded one after another, so while the thread runs they may belong to
       slightly different moments. Exact totals need the thread to have been joined. */
    stats->rounds = atomic_load(&g_stats[STAT_ROUNDS]);
    stats->content_reads = atomic_load(&g_stats[STAT_CONTENT]);
    stats->content_refused = atomic_load(&g_stats[STAT_CONTENT_REFUSED]);
    stats->content_torn = atomic_load(&g_stats[STAT_TORN]);
    stats->sample_reads = atomic_load(&g_stats[STAT_SAMPLES]);
    stats->sample_refused = atomic_load(&g_stats[STAT_SAMPLES_REFUSED]);
    stats->sample_mismatches = atomic_load(&g_stats[STAT_MISMATCH]);
}
