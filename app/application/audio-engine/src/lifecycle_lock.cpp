/*
 * Wraps a pthread read-write lock in the method names the standard lock guards expect, with
 * waiting writers going ahead of new readers. Errors from the blocking calls are fatal.
 */
#include "korvanel/audio_engine/lifecycle_lock.hpp"

#include "daw/core/fatal_invariant.hpp"

namespace korvanel::audio_engine {

namespace {

// The pthread calls return their error code directly, with 0 for success.
void check(int result, const char* what) {
    if (result != 0) daw::core::fatal_invariant(what);
}

} // namespace

LifecycleLock::LifecycleLock() {
    pthread_rwlockattr_t attributes;
    check(pthread_rwlockattr_init(&attributes), "lifecycle lock attributes");
    // The only glibc kind under which waiting writers block new readers.
    check(pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP),
          "lifecycle lock writer preference");
    check(pthread_rwlock_init(&lock_, &attributes), "lifecycle lock init");
    pthread_rwlockattr_destroy(&attributes);
}

LifecycleLock::~LifecycleLock() { pthread_rwlock_destroy(&lock_); }

void LifecycleLock::lock() { check(pthread_rwlock_wrlock(&lock_), "lifecycle lock write"); }

// Any non-zero result, a busy lock included, is reported as false and is not fatal.
bool LifecycleLock::try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }

void LifecycleLock::unlock() { check(pthread_rwlock_unlock(&lock_), "lifecycle lock unlock"); }

// A thread must not take the shared lock twice: a writer waiting in between would block the second
// call forever.
void LifecycleLock::lock_shared() { check(pthread_rwlock_rdlock(&lock_), "lifecycle lock read"); }

bool LifecycleLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }

// Pthreads has a single unlock call for readers and writers.
void LifecycleLock::unlock_shared() { unlock(); }

} // namespace korvanel::audio_engine
