// View walks the Bridge categories share.
#pragma once

#include <axrt/object.h>
#include <axrt/value.h>

#include <string_view>

namespace bridge_ax {

// The first descendant of `view` (depth first, the view itself left out) of the class, or nil.
axrt::Value firstDescendantOfClass(const axrt::Value &view, std::string_view className);
// Sets the identifier of the object in the host's variable or property `key`.
void identify(const axrt::Value &owner, const char *key, const char *identifier);
// The object in `key` gets the header trait and leads its container's reading order.
void headerFirst(const axrt::Value &owner, const char *key);

// reload: the host's answer (an object made, or the receiver), then its reload hook.
axrt::Value reloadAfter(const axrt::Call &call);
// The host's back button item, its custom view made an element speaking its first label.
axrt::Value backButtonItem(const axrt::Call &call);

} // namespace bridge_ax
