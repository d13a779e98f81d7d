// The mount-time collection's speed: one class of 1,000,000 identifiers listed from the model volume
// in batches of 262,144 and written as 977 chunk files, against split(1) cutting the same 4,000,000
// bytes into 4,096-byte files. Best of three each.
#include "../bench_timing.h"

#include <TrevadShared/chunks.h>
#include <TrevadShared/collection.h>
#include <TrevadShared/paths.h>
#include <TrevadShared/status.h>
#include <TrevadShared/status_store.h>

#include <datavolume/protected_volume_control.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Times a full collection into chunk files, then a split of the same number of bytes, both under
// one per-process temporary root that DEVICE_ROOT also points to. The volume is seeded and the
// status loaded once, outside the timing, while each timed run opens and empties its own folder.
// The last run's chunks stay on disk so they can be counted before the root is removed.
int main() {
    const std::string root =
        std::filesystem::temp_directory_path() / ("bench-trevad-collect." + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    constexpr uint32_t kFiles = 1000000;
    if (!datavolume::control::seedProtectedVolume(
             datavolume::control::protectedFilesOfClasses(1, kFiles, {1}))
             .ok()) {
        std::fprintf(stderr, "bench trevad_collect: cannot seed the volume\n");
        return 1;
    }
    trevad::StatusStore status;
    status.load();
    const double ours = bench::bestSecondsOf(3, [&] {
        auto top = trevad::openTrevadFolder(true);
        auto folder = trevad::openPrivateSubfolder(*top, "A_chunks", true);
        (void)trevad::emptyChunkFolder(*folder, "A_chunks");
        auto total = trevad::collectClass(status, trevad::kTypeA, *folder,
                                          datavolume::kListSelectKeyOSVersion | datavolume::kListClassA);
        // A failed or short collection stops the program, so its time can't pass for a good
        // result.
        if (!total.ok() || *total != kFiles)
            std::abort();
        ::close(*folder);
        ::close(*top);
    });
    // The same bytes cut by split(1).
    const std::string ids = root + "/ids.bin";
    {
        // The inner scope closes and flushes the stream before split reads the file.
        std::ofstream out(ids, std::ios::binary);
        for (uint32_t id = 1; id <= kFiles; ++id)
            out.write(reinterpret_cast<const char *>(&id), 4);
    }
    const std::string splitDir = root + "/split";
    const double baseline = bench::bestSecondsOf(3, [&] {
        // Clearing the previous run's pieces is timed here too, since our side empties its folder
        // inside the timed run.
        std::filesystem::remove_all(splitDir);
        std::filesystem::create_directories(splitDir);
        // A piece holds 1,024 four-byte identifiers, so 1,000,000 / 1,024 = 976.6 gives 977
        // pieces, x0000 to x0976, within the four digits.
        const std::string command = "cd '" + splitDir + "' && split -b 4096 -a 4 -d '" + ids + "' x";
        if (std::system(command.c_str()) != 0)
            std::abort();
    });
    const auto chunks = std::distance(std::filesystem::directory_iterator(root + "/var/db/trevad/A_chunks"),
                                      std::filesystem::directory_iterator{});
    std::printf("bench trevad_collect: ratio %.2f (%u ids into %ld chunks in %.3f s; split -b 4096 %.3f s)\n",
                baseline / ours, kFiles, static_cast<long>(chunks), ours, baseline);
    std::filesystem::remove_all(root);
    return 0;
}
