// Kelvora's element classes: elements that ask the view that made them (their delegate) for their
// frame and label, with the index or bar they stand for.
#pragma once

#include <axrt/value.h>

namespace kelvora {

inline constexpr const char *kSliceElementClass = "KLVChartSliceAccessibilityElement";
inline constexpr const char *kBarElementClass = "KLVUniformBarAccessibilityElement";

// A new element of the class with `maker` as container and delegate (held weakly: it holds them).
axrt::Value makeDelegatedElement(const char *className, const axrt::Value &maker);

} // namespace kelvora
