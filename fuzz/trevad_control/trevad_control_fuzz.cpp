// A control request. Input: the bytes of a property list as a client sends it (not a property list:
// a request whose "Command" is the bytes as text). Every request gets exactly one reply, a dictionary
// whose "IPCStatus" is one the daemon sends; an unentitled peer never gets "Complete".
#include <TrevadShared/context.h>
#include <TrevadShared/control.h>

#include <foundation/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool rooted = [] {
        const std::string root = (std::filesystem::temp_directory_path() / "trevad-control-fuzz").string();
        std::filesystem::create_directories(root);
        ::setenv("DEVICE_ROOT", root.c_str(), 1);
        return true;
    }();
    (void)rooted;
    static trevad::StatusStore store;
    static trevad::TrevadContext context(store);
    static trevad::ControlServer server(context, nullptr, nullptr);
    auto parsed = platform::plist::readValue(platform::Data(data, data + size));
    platform::Value request =
        parsed.ok() ? std::move(parsed).value()
                    : platform::Value::dictionary({{"Command", std::string(data, data + size)}});
    platform::xpc::PeerIdentity peer; // no task can be made of it: nothing is entitled
    const platform::Value reply = server.handle(request, peer);
    const std::string *status = reply.isDictionary() ? reply["IPCStatus"].asText() : nullptr;
    if (!status ||
        (*status != "Complete" && *status != "Error" && *status != "PermFail" && *status != "Failed"))
        std::abort();
    if (*status == "Complete")
        std::abort(); // every command that does anything needs the entitlement
    return 0;
}
