// The index over a mutated database file: whatever the file holds, every call answers (a corrupt or
// foreign file is reset or moved aside) and the agent survives.
#include <Marrowgate/agent_environment.h>
#include <Marrowgate/thumbnail_addition_index.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
struct Root {
    std::string path;
    Root() {
        char templ[] = "/tmp/fuzz-marrowgate-XXXXXX";
        path = mkdtemp(templ);
        setenv("DEVICE_ROOT", path.c_str(), 1);
        (void)platform::device::prepareLayout();
        (void)platform::files::createFolder("/var/mobile/Documents");
        (void)platform::files::writeAtomically("/var/mobile/Documents/a.pages", std::string_view("doc"));
    }
    ~Root() { std::filesystem::remove_all(path); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Root root;
    auto folder = Marrowgate::applicationSupportFolder();
    if (!folder)
        return 0;
    (void)platform::files::createFolder("/var/mobile/Library/Application Support/Glancer");
    std::string db = *folder + "/Glancer/cloudthumbnails.db";
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        std::remove((db + suffix).c_str());
    // Another program's file is moved aside, never deleted: those of earlier inputs go here.
    for (const auto &entry : std::filesystem::directory_iterator(*folder + "/Glancer"))
        if (entry.path().filename().string().rfind("cloudthumbnails.db.foreign-", 0) == 0)
            std::filesystem::remove(entry.path());
    std::ofstream(db, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    auto index = Marrowgate::GLNThumbnailAdditionIndex::initWithURL(db);
    auto url = platform::URL::fileURL("/var/mobile/Documents/a.pages");
    (void)index->hasThumbnailForURL(url, true);
    (void)index->addThumbnailForURL(url);
    (void)index->hasThumbnailForURL(url, false);
    index->cleanUp();
    (void)index->removeThumbnailForURL(url);
    index->close();
    return 0;
}
