// The exports every bundle with the ring percentages description has: its string lookup and the
// description (each bundle's own copy, bound to its own table).
#pragma once

#include <AXCommon/bundle.h>

#include <axrt/value.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" AX_EXPORT axrt::Value accessibilityLocalizedString(const axrt::Value &key);
extern "C" AX_EXPORT axrt::Value accessibilityDescriptionForPercentages(double calories, double brisk,
                                                                        double active, bool capped);
#pragma GCC diagnostic pop
