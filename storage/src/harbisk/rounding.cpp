// Rounding to significant digits in 64-bit integers (no floating point near powers of ten).
#include <Harbisk/metrics.h>

namespace Harbisk {

int64_t roundToSignificantDigits(uint64_t x, int n) {
    if (x == 0)
        return 0;
    int digits = 0;
    for (uint64_t rest = x; rest; rest /= 10)
        ++digits;
    if (digits <= n)
        return static_cast<int64_t>(x);
    if (digits - n > 9)
        return 0;
    uint64_t p = 1;
    for (int i = 0; i < digits - n; ++i)
        p *= 10;
    uint64_t q = x / p;
    uint64_t m = x % p;
    return static_cast<int64_t>(p * (m >= p / 2 ? q + 1 : q));
}

} // namespace Harbisk
