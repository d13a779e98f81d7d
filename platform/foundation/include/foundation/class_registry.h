// Classes made by name, for hosts of plug-ins: a module registers its classes under a family (the
// contract they serve, e.g. "accounts.plugin") when it is loaded, and the host makes the one its
// module names. One registry per process, in this library, whichever module registers.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::classes {

using Factory = std::function<std::shared_ptr<void>()>;

// A later registration of the same family and name replaces the earlier; answers true (for static
// registration).
bool registerClass(const std::string &family, const std::string &name, Factory factory);
// An instance, or nothing when no such class is registered or its factory gave nothing.
std::shared_ptr<void> make(const std::string &family, const std::string &name);

} // namespace platform::classes
