#pragma once
// The engine lifecycle lock: restarts and project-load resets hold it for
// writing, ordinary audio operations that must not interleave with them for
// reading. It prefers writers: once a writer waits, new readers (a try-read
// included) wait behind it, so a stream of readers never starves a restart.
// Meets the standard SharedMutex requirements (std::unique_lock and
// std::shared_lock work with it); any thread, never the audio thread.

#include <pthread.h>

namespace korvanel::audio_engine {

class LifecycleLock {
public:
    LifecycleLock();
    ~LifecycleLock();
    LifecycleLock(const LifecycleLock&) = delete;
    LifecycleLock& operator=(const LifecycleLock&) = delete;

    void lock();
    [[nodiscard]] bool try_lock();
    void unlock();

    void lock_shared();
    // Fails while a writer holds the lock or waits for it.
    [[nodiscard]] bool try_lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t lock_;
};

} // namespace korvanel::audio_engine
