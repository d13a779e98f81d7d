/*
 * Looks the name up afresh in the carrier's property list, so a changed list shows at the next
 * call without any cache to clear.
 */
#include <Telwick/carrier.h>

#include <Tessivo/fact_file.h>

namespace Telwick {

std::optional<std::string> carrierName() {
    auto carrier = Tessivo::readFactFile(kCarrierPath);
    if (!carrier)
        return std::nullopt;
    auto name = carrier->find(kCarrierNameKey);
    // The end test must come first, since the others read through the iterator.
    if (name == carrier->end() || !name->second.asText() || name->second.asText()->empty())
        return std::nullopt;
    return *name->second.asText();
}

} // namespace Telwick
