#include "platform/memory_reuse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora {

void keep_freed_memory_for_reuse()
{
#if defined(__GLIBC__)
    // Blocks up to 64 MB come from the heap and go back to it, and up to 256 MB freed at the
    // top of a heap stay there: a picture's buffers are reused by the next picture.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

} // namespace velmora
