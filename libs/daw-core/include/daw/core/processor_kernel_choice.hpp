#pragma once
// Chooses among the builds of a signal kernel for wider vector units by what
// the processor supports. Called once, during static initialisation of the
// kernel's file, so callers (the audio thread among them) only call through a
// pointer; chosen this way rather than by the loader's indirect functions,
// whose choosers run before the sanitizers' runtimes are ready. The wider
// builds leave FMA off, so their products and sums round as the baseline's do.

namespace daw::core {

template <typename Kernel>
[[nodiscard]] Kernel kernel_for_processor(Kernel avx512, Kernel avx2, Kernel baseline) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (avx512 != nullptr && __builtin_cpu_supports("avx512f")) return avx512;
    return __builtin_cpu_supports("avx2") ? avx2 : baseline;
#else
    (void)avx512;
    (void)avx2;
    return baseline;
#endif
}

// A kernel with no AVX-512 build.
template <typename Kernel>
[[nodiscard]] Kernel kernel_for_processor(Kernel avx2, Kernel baseline) noexcept {
    return kernel_for_processor<Kernel>(nullptr, avx2, baseline);
}

} // namespace daw::core
