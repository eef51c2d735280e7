// Whether this processor, and the system on it, can run the AVX2 passes.
#include "picture/lanczos_passes.h"

#if VELMORA_LANCZOS_AVX2

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace velmora::detalle::lanczos {

bool cpu_con_avx2()
{
#if defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuid(r, 0);
    if (r[0] < 7)
        return false;
    __cpuid(r, 1);
    const bool osxsave = (r[2] & (1 << 27)) != 0;
    const bool avx = (r[2] & (1 << 28)) != 0;
    // The system must save the upper halves of the registers too.
    if (!osxsave || !avx || (_xgetbv(0) & 6) != 6)
        return false;
    __cpuidex(r, 7, 0);
    return (r[1] & (1 << 5)) != 0;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#endif
}

} // namespace velmora::detalle::lanczos

#endif
