// What the wrist names on the phone. Input: a property list taken as a file's metadata and as a
// message's keys. A destination is always inside the device's folder: below
// "<root>/ProxiedDevice-<one safe name>/", with no empty, "." or ".." component.
#include <Ferrimond/proxying_device.h>

#include <foundation/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(const platform::Value &metadata) {
    const std::string root = "/var/mobile/Library/Logs/Faultledger";
    auto destination = ferrimond::destinationForMetadata(root, metadata);
    if (!destination)
        return;
    const std::string prefix = root + "/ProxiedDevice-";
    if (destination->compare(0, prefix.size(), prefix) != 0)
        std::abort();
    const std::string rest = destination->substr(prefix.size());
    if (!ferrimond::isSafeSubdir(rest) || rest.find('/') == std::string::npos)
        std::abort();
    // The device's folder is the one its key names.
    if (rest.substr(0, rest.find('/')) != metadata["proxied_dev"].textOr())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto value = platform::plist::readValue(platform::Data(data, data + size));
    if (!value.ok())
        return 0;
    check(*value);
    // The same keys inside a message, as the metadata update and tasking request carry them.
    if (const auto *key = (*value)["faultledger_key"].asText(); key && ferrimond::isSafeComponent(*key))
        check(platform::Value::dictionary({{"proxied_dev", *key}, {"name", "deviceMetadata.proxy"}}));
    return 0;
}
