// The record of what would reach the wrist: for each interface object its label, hint, traits,
// element flag and image regions; for complication data the archive they write. Tests and the
// scenarios compare it as text.
//
// One line per object, indented two spaces per level:
//   <name>: <Class>[ label="..."][ hint="..."][ traits=0x..][ element]
//       [ regions=["label" (x, y, w, h), ...]]
// A controller, row controller or group lists its interface objects (variables in declaration
// order, a group's items), a table its rows. An archive is "archive <Class> {key=value, ...}" with
// the keys sorted and the null marker written as null.
#pragma once

#include <axrt/value.h>

#include <string>

namespace brazent {

std::string wristRecord(const std::string &name, const axrt::Value &object);
std::string archiveRecord(const axrt::Value &complicationData);

} // namespace brazent
