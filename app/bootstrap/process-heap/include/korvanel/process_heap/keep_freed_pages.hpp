#pragma once
// Keeps freed heap memory in the process: the engine worker recompiles the
// whole project on edits, and each compile builds lists of tens of megabytes
// that a default heap maps fresh and hands back to the kernel every time, so
// every compile pays the kernel's first-touch page clearing again. Call once on
// the main thread before any other thread starts; it cannot fail (an allocator
// that ignores the settings keeps its own behaviour).

namespace korvanel::process_heap {

// Blocks up to 32 MiB come from the heap rather than their own mappings, and
// the heap gives its top back only above 128 MiB free: the pages of the
// largest compile (under 30 MiB for 1.4 M events) stay resident for the next
// one, while larger blocks (the decoded audio of a stereo file longer than
// about 90 s at 48 kHz) keep their own mappings and
// go back to the kernel when the last clip lets them go.
void keep_freed_pages() noexcept;

} // namespace korvanel::process_heap
