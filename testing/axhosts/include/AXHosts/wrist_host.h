// Host fixtures of the wrist extensions and the wrist-application framework: what the Brazent,
// Stocks-Brazent-Extension and Weather-Brazent-Extension bundles find in their hosts beyond what they
// declare (the framework's classes are the platform's own, from BrazentFramework).
//
// Invariants: main thread; every object is made through the runtime, so installed categories answer.
#pragma once

#include <axrt/value.h>

#include <foundation/result.h>

#include <string>

namespace axhosts::wrist {

// A stock complication whose price text object speaks `priceLabel` (nil: no label).
axrt::Value stockComplication(const std::string &symbol, const axrt::Value &priceLabel);
// A weather complication labelled `label` (nil: no label).
axrt::Value weatherComplication(const std::string &temperature, const axrt::Value &label);

// The archive of complication data, and the object read back from it.
platform::Result<axrt::Value> roundTrip(const axrt::Value &complicationData);

} // namespace axhosts::wrist
