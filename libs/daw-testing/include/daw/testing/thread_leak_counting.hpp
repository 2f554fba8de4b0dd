#pragma once
// Whether LeakSanitizer counts what the calling thread allocates from now on,
// for outside libraries that keep a few bytes for good on first use. Does
// nothing in a build without LeakSanitizer.

namespace daw::testing {

void count_leaks_on_this_thread(bool counted);

} // namespace daw::testing
