#include "platform/memory_reuse.h"

namespace velmora {

void keep_freed_memory_for_reuse()
{
    // The Windows heap keeps freed blocks for reuse on its own.
}

} // namespace velmora
