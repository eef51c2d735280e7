#pragma once

namespace velmora {

// Asks the allocator to keep the memory a program frees for its next allocations rather than
// hand it back to the system at once. A program that decodes and converts one picture after
// another on several threads otherwise maps fresh pages for every picture and spends a good
// part of its time in page faults (bench_art_check: --fix about 1.4 times as fast with it on
// Linux). Where the allocator keeps freed memory on its own (Windows), nothing is done.
void keep_freed_memory_for_reuse();

} // namespace velmora
