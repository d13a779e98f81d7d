// The kernel registry's entries the daemon needs. Until the registry stand-in serves them the
// options entry and the controller class are not there: the flag is reported unsupported and no
// controller instance is found.
#include <TrevadShared/registry_access.h>

#include <TrevadShared/logging.h>

namespace trevad {

void clearBootFlag() { _TVDLog(kLogError, "nvram is not supported on this system"); }

std::optional<std::vector<std::string>> TrimController::instances() { return std::vector<std::string>{}; }

int TrimController::setEraseTrimmedData(const std::string &) { return -1; }

std::optional<platform::Value> TrimController::properties(const std::string &) { return std::nullopt; }

} // namespace trevad
