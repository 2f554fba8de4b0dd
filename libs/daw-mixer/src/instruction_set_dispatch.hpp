#pragma once
// Chooses between the AVX2 build and the baseline build of a signal kernel by
// what the processor supports. Called once, during static initialisation of
// the kernel's file, so the audio thread only ever calls through a pointer.
// The AVX2 builds leave FMA off: their products and sums round as the
// baseline's do, sample for sample.

namespace daw::mixer {

template <typename Kernel>
[[nodiscard]] Kernel pick_for_processor(Kernel avx2, Kernel baseline) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? avx2 : baseline;
#else
    (void)avx2;
    return baseline;
#endif
}

} // namespace daw::mixer
