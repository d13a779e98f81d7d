/*
 * Provides sliding dot products and a search for the largest value, using four-lane vectors where
 * the data is contiguous. convolve hands unit-stride input to the vector path and runs a plain
 * loop for other strides. In both functions a scalar loop finishes what does not fill a whole
 * vector block.
 */
#include <audio/vector.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace audio {
namespace {

// Sixteen lags at a time in four registers of four lanes: each filter tap is broadcast and multiplied
// into sixteen adjacent signal samples, so every lane is an independent sum.
using Lanes = float __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;

Lanes load(const float *p) {
    Lanes v;
    // Copying the bytes allows any float address, since signal + k + p is usually not aligned to
    // sixteen bytes.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void correlateForward(const float *signal, const float *filter, float *result, ptrdiff_t resultStride,
                      size_t resultLength, size_t filterLength) {
    size_t k = 0;
    // With resultLength 37, blocks start at 0 and 16 and the scalar loop does 32 to 36. The signal
    // must hold resultLength + filterLength - 1 samples, and no block reads beyond that.
    for (; k + 4 * kLanes <= resultLength; k += 4 * kLanes) {
        Lanes a = {}, b = {}, c = {}, d = {};
        const float *s = signal + k;
        for (size_t p = 0; p < filterLength; ++p) {
            const float tap = filter[p];
            a += load(s + p) * tap;
            b += load(s + p + kLanes) * tap;
            c += load(s + p + 2 * kLanes) * tap;
            d += load(s + p + 3 * kLanes) * tap;
        }
        for (size_t j = 0; j < kLanes; ++j) {
            result[(k + j) * resultStride] = a[j];
            result[(k + kLanes + j) * resultStride] = b[j];
            result[(k + 2 * kLanes + j) * resultStride] = c[j];
            result[(k + 3 * kLanes + j) * resultStride] = d[j];
        }
    }
    for (; k < resultLength; ++k) {
        float sum = 0;
        for (size_t p = 0; p < filterLength; ++p)
            sum += signal[k + p] * filter[p];
        result[k * resultStride] = sum;
    }
}

} // namespace

void convolve(const float *signal, ptrdiff_t signalStride, const float *filter, ptrdiff_t filterStride,
              float *result, ptrdiff_t resultStride, size_t resultLength, size_t filterLength) {
    if (signalStride == 1 && filterStride == 1) {
        correlateForward(signal, filter, result, resultStride, resultLength, filterLength);
        return;
    }
    // The filter is not reversed here. A caller wanting true convolution passes its last tap with
    // a filter stride of -1; the signed casts make such negative strides work.
    for (size_t k = 0; k < resultLength; ++k) {
        float sum = 0;
        for (size_t p = 0; p < filterLength; ++p)
            sum += signal[static_cast<ptrdiff_t>(k + p) * signalStride] *
                   filter[static_cast<ptrdiff_t>(p) * filterStride];
        result[static_cast<ptrdiff_t>(k) * resultStride] = sum;
    }
}

void maximumWithIndex(const float *values, size_t count, float *maximum, size_t *index) {
    float best = -std::numeric_limits<float>::infinity();
    size_t at = 0;
    size_t i = 0;
    if (count >= kLanes) {
        Lanes lanes = {};
        // Zero minus infinity puts negative infinity in each lane, so any larger value replaces
        // it.
        lanes -= std::numeric_limits<float>::infinity();
        for (; i + kLanes <= count; i += kLanes) {
            Lanes v = load(values + i);
            lanes = v > lanes ? v : lanes; // NaN compares false: never taken
        }
        for (size_t j = 0; j < kLanes; ++j)
            if (lanes[j] > best)
                best = lanes[j];
    }
    for (; i < count; ++i)
        if (values[i] > best)
            best = values[i];
    // A second pass finds the position, so the first of equal maxima wins: 1, 3, 3 gives index 1.
    // Empty or all-NaN input leaves negative infinity and index 0.
    for (size_t j = 0; j < count; ++j)
        if (values[j] == best) {
            at = j;
            break;
        }
    *maximum = best;
    *index = at;
}

} // namespace audio
