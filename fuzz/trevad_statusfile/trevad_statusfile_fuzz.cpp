// The status file. Input: the bytes of "/var/db/trevad/statusfile". Loading never fails: a
// dictionary is read (wrong kinds as 0), anything else is set aside and a fresh file made; either
// way the file then read back holds the status in memory.
#include <TrevadShared/paths.h>
#include <TrevadShared/status_store.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool rooted = [] {
        const std::string root = (std::filesystem::temp_directory_path() / "trevad-statusfile-fuzz").string();
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        ::setenv("DEVICE_ROOT", root.c_str(), 1);
        return true;
    }();
    (void)rooted;
    if (!trevad::writePrivateFileAtomically(trevad::kStatusFileName, platform::Data(data, data + size)).ok())
        std::abort();
    trevad::StatusStore store;
    store.load();
    auto bytes = trevad::readPrivateFile(trevad::kStatusFileName);
    if (!bytes.ok())
        std::abort();
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        std::abort(); // a status file that is not a dictionary survived the load
    if (trevad::statusFromDictionary(*value).word != store.word())
        std::abort();
    return 0;
}
