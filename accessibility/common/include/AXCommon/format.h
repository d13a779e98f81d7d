// Filling a localized format: the bundles' tables hold texts such as "Up %@" or "Position %d", and
// the categories fill them with what they read from their hosts.
//
// Invariants: "%@" takes the spoken text of its argument (a label object its label, a number its
// description), "%d", "%i", "%ld", "%lu" and "%u" the argument as a whole number, "%%" is a percent
// sign; a missing argument fills nothing; any other directive is left as written. A nil format
// gives nil.
#pragma once

#include <axrt/value.h>

#include <initializer_list>

namespace axcommon {

axrt::Value formatString(const axrt::Value &format, std::initializer_list<axrt::Value> arguments);

} // namespace axcommon
