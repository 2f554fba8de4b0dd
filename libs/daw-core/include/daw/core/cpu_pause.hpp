#pragma once
// A hint to the processor that the calling thread is spinning on a value
// another thread will change: it saves power and lets a sibling hardware
// thread run. Never blocks and never enters the kernel, so real-time code may
// use it in a bounded retry loop.

namespace daw::core {

inline void cpu_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

} // namespace daw::core
