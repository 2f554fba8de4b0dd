// Names the leaks of outside libraries that LeakSanitizer must not report for
// one test program. Use the macro once, at namespace scope, in one source of the
// program; without AddressSanitizer it expands to nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DAW_TESTING_LEAK_SUPPRESSIONS(text)                                                                  \
    extern "C" const char* __lsan_default_suppressions();                                                   \
    extern "C" const char* __lsan_default_suppressions() { return text; }
#else
#define DAW_TESTING_LEAK_SUPPRESSIONS(text)
#endif
