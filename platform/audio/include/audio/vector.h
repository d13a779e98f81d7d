// Vector routines. convolve with a positive filter stride is a correlation:
// result[k] = sum over p < filterLength of signal[k + p] · filter[p], for k < resultLength; a
// negative filter stride walks the filter backwards from `filter`, its last tap (a true convolution).
// maximumWithIndex answers
// the largest value and its first index (a NaN never wins; an empty or all-NaN input answers
// -infinity at index 0).
#pragma once

#include <cstddef>

namespace audio {

void convolve(const float *signal, ptrdiff_t signalStride, const float *filter, ptrdiff_t filterStride,
              float *result, ptrdiff_t resultStride, size_t resultLength, size_t filterLength);
void maximumWithIndex(const float *values, size_t count, float *maximum, size_t *index);

} // namespace audio
