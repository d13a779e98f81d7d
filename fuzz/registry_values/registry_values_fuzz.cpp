// Fuzz target: the first byte picks a value kind, the second a buffer size, the rest is the value's
// bytes and, after a '|', a plane-search spec. The value goes through the conversion helpers and, as
// an entry's "name", through the plane search: nothing is written past a buffer, text is always
// terminated, and every handle the search stores is the caller's to release.
#include <VKRComponentUtil.h>

#include <hardware/simulator.h>
#include <registry/registry.h>

#include <foundation/value.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void setUp() {
    static bool done = [] {
        std::string root = "/tmp/registry-fuzz-XXXXXX";
        if (!mkdtemp(root.data()))
            std::abort();
        setenv("DEVICE_ROOT", root.c_str(), 1);
        return true;
    }();
    (void)done;
}

platform::Value valueOf(uint8_t kind, const std::string &bytes) {
    switch (kind % 7) {
    case 0:
        return platform::Value(!bytes.empty() && bytes[0] % 2);
    case 1: {
        int64_t v = 0;
        std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
        return platform::Value(v);
    }
    case 2: {
        double d = 0;
        std::memcpy(&d, bytes.data(), std::min(bytes.size(), sizeof d));
        return platform::Value(d);
    }
    case 3:
        return platform::Value(bytes); // text, possibly not UTF-8
    case 4:
        return platform::Value(platform::Data(bytes.begin(), bytes.end()));
    case 5:
        return platform::Value::array({platform::Value(bytes)});
    default:
        return platform::Value();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUp();
    if (size < 2)
        return 0;
    std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::string spec = "IOService:name";
    if (size_t bar = rest.find('|'); bar != std::string::npos) {
        spec = rest.substr(bar + 1);
        rest.resize(bar);
    }
    platform::Value value = valueOf(data[0], rest);
    size_t capacity = data[1];

    std::vector<uint8_t> buffer(capacity + 16, 0xEE);
    size_t length = capacity;
    if (Diagnostics::VKRCFValueCopyBytes(value, buffer.data(), &length) == 0 && length > capacity)
        std::abort();
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != 0xEE)
            std::abort();
    std::vector<char> text(capacity + 16, '\x7f');
    Diagnostics::VKRCFValueToText(value, text.data(), capacity);
    if (capacity > 0 && std::memchr(text.data(), 0, capacity) == nullptr)
        std::abort();
    for (size_t i = capacity; i < text.size(); ++i)
        if (text[i] != '\x7f')
            std::abort();

    platform::Value entry = platform::Value::dictionary(
        {{"class", "Node"}, {"properties", platform::Value::dictionary({{"name", value}})}});
    platform::Value entries =
        platform::Value::dictionary({{"entries", platform::Value::array({entry, entry})}});
    hardware::Simulator::shared().load(platform::Value::dictionary({{"registry", entries}}));
    size_t before = registry::openHandleCount();
    int slots = static_cast<int>(capacity % 4);
    std::vector<registry::Handle> handles(4, 0);
    int count = 0;
    const char *wanted = rest.empty() ? nullptr : rest.c_str();
    if (Diagnostics::VKRRegistryFindEntries(spec.c_str(), wanted, handles.data(), slots, &count) == 0) {
        if (count < 0 || count > 2)
            std::abort();
        for (int i = 0; i < std::min(count, slots); ++i)
            registry::release(handles[static_cast<size_t>(i)]);
    }
    if (registry::openHandleCount() != before)
        std::abort();
    return 0;
}
