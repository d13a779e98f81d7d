// Fuzz target: byte 0 is the length of the stored "currentSessionID" that follows (none: absent; a
// property list in any format when it reads as one, else its bytes as text); the next byte is the
// length of the registry's serials, one wrist device per line (an empty line: a device without a
// serial); two bytes pick the reply's status (0: no HTTP response, else 100 to 599) and the rest is
// its body. The answer, computed against the in-process transport, must be none,
// "IN_CURRENT_SESSION" or an acceptable identifier other than the stored one.
#include <DiagnosticsManagers/testing.h>
#include <VKRConnectionManager.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>
#include <VKRSessionAvailability.h>

#include <testing/fuzz_root.h>

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>
#include <Tessivo/facts.h>

#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using Diagnostics::VKRConnectionManager;
using Diagnostics::testing::ScriptedTransport;
using platform::Value;

struct Harness {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();

    Harness() {
        (void)testing_support::fuzzDeviceRoot("tolvance_answer_fuzz");
        (void)Diagnostics::testing::useCustomServer("http://127.0.0.1:9/v/");
        (void)Tessivo::facts::set(Tessivo::facts::File::DeviceProperties,
                                  Diagnostics::kVKRDeviceSerialNumberKey, Value("F2LPHONE0001"));
        VKRConnectionManager::sharedInstance().setTransport(transport);
    }
};

Harness &harness() {
    static Harness h;
    return h;
}

std::optional<Value> storedValue(const std::string &bytes) {
    if (bytes.empty())
        return std::nullopt;
    auto value = platform::plist::readValue(platform::Data(bytes.begin(), bytes.end()));
    if (value.ok())
        return std::move(value).value();
    return Value(bytes);
}

std::vector<FarloRegistry::DeviceRecord> devices(const std::string &serials) {
    std::vector<FarloRegistry::DeviceRecord> records;
    size_t from = 0;
    while (from <= serials.size() && !serials.empty()) {
        const size_t end = std::min(serials.find('\n', from), serials.size());
        FarloRegistry::DeviceRecord record;
        record.identifier = "wrist-" + std::to_string(records.size());
        if (end > from)
            record.properties[FarloRegistry::FRDevicePropertySerialNumber] = serials.substr(from, end - from);
        records.push_back(std::move(record));
        from = end + 1;
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Harness &h = harness();
    size_t at = 0;
    auto chunk = [&](size_t length) {
        length = std::min(length, size - at);
        std::string bytes(reinterpret_cast<const char *>(data + at), length);
        at += length;
        return bytes;
    };
    if (size < 4)
        return 0;
    const size_t storedLength = data[at++];
    const auto stored = storedValue(chunk(storedLength));
    const size_t serialsLength = at < size ? data[at++] : 0;
    const auto records = devices(chunk(serialsLength));
    if (size - at < 2)
        return 0;
    const int raw = (data[at] << 8) | data[at + 1];
    at += 2;
    const int status = raw % 600 < 100 ? 0 : raw % 600;
    h.transport->setFallback({status, chunk(size - at), std::nullopt, false});

    (void)platform::preferences::setValue(Diagnostics::kVKRCurrentSessionIDKey, stored,
                                          Diagnostics::kVKRDefaultsDomain);
    (void)FarloRegistry::updateRegistry([&](std::vector<FarloRegistry::DeviceRecord> &all) {
        all = records;
        return platform::Status{};
    });

    const auto answer = Diagnostics::getSessionID();
    if (answer && *answer != Diagnostics::kVKRInCurrentSession) {
        if (!VKRConnectionManager::isAcceptableSessionIdentifier(*answer))
            std::abort();
        if (stored && stored->asText() && *stored->asText() == *answer)
            std::abort(); // the running session must be answered as such
    }
    VKRConnectionManager::sharedInstance().setSessionIdStr(std::nullopt);
    return 0;
}
