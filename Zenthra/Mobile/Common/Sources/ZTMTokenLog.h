// How token pieces appear in the log: data values as their byte counts only, so no encrypted or
// secret bytes ever reach an entry.
#pragma once

#include <foundation/value.h>

#include <string>

// "{ek = <256 bytes>; enc = <272 bytes>; ex = external; t = 0}".
std::string ZTMEnvelopeDescription(const platform::Value::Dictionary &envelope);
