#pragma once
// Keeps freed heap memory in the process: the engine worker recompiles the
// whole project on edits, and each compile builds lists of tens of megabytes
// that a default heap maps fresh and hands back to the kernel every time, so
// every compile pays the kernel's first-touch page clearing again. Call once on
// the main thread before any other thread starts; it cannot fail (an allocator
// that ignores the settings keeps its own behaviour).

namespace korvanel::process_heap {

// Blocks up to 256 MiB come from the heap rather than their own mappings, and
// the heap gives its top back only above 1 GiB free: the pages of the
// largest compile stay resident for the next one.
void keep_freed_pages() noexcept;

} // namespace korvanel::process_heap
