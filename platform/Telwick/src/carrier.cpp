#include <Telwick/carrier.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace Telwick {

std::optional<std::string> carrierName() {
    auto bytes = platform::files::readFile(kCarrierPath);
    if (!bytes)
        return std::nullopt;
    auto list = platform::plist::readValue(*bytes);
    if (!list)
        return std::nullopt;
    const platform::Value *name = list->find(kCarrierNameKey);
    if (name == nullptr || name->asText() == nullptr || name->asText()->empty())
        return std::nullopt;
    return *name->asText();
}

} // namespace Telwick
