/*
 * Picks where stack snapshots come from and passes each stack_snapshot() call to that source. A
 * source put in the shared hooks wins; without one, a source built once from the device root's
 * configuration answers, either from prepared files or from Linux. The hooks mutex guards the look
 * at the hook source, while FilesSource has a mutex of its own for its place in the folder.
 */
#include "hooks.h"

#include <kernel/stack_snapshot.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>

namespace kernel {

namespace hooks {
// Built on first use, so other files can reach it during their own static initialisation.
Hooks &hooks() {
    static Hooks h;
    return h;
}
} // namespace hooks

namespace {

// "files": builder-made buffers laid in a folder, answered in name order.
class FilesSource final : public StackSnapshotSource {
public:
    explicit FilesSource(std::string folder) : folder_(std::move(folder)) {}
    int take(pid_t, uint32_t, void *buffer, size_t capacity, size_t *size) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        if (DIR *dir = ::opendir(folder_.c_str())) {
            while (dirent *entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        if (names.empty())
            return ENOENT;
        // readdir gives no fixed order. Names compare as text, so "10" comes before "2".
        std::sort(names.begin(), names.end());
        // The folder is listed anew on each call; with two files the indexes run 0, 1, 1, so the
        // last file repeats.
        const std::string &name = names[std::min(next_, names.size() - 1)];
        ++next_;
        std::ifstream in(folder_ + "/" + name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() > capacity)
            return ENOSPC;
        std::memcpy(buffer, bytes.data(), bytes.size());
        *size = bytes.size();
        return 0;
    }

private:
    std::mutex mutex_;
    std::string folder_;
    size_t next_ = 0;
};

} // namespace

std::unique_ptr<StackSnapshotSource> configuredSource() {
    // Stays "linux" when the path, the file or the plist can't be read.
    std::string kind = "linux";
    if (auto path = platform::device::hostPath("/etc/kernel/snapshot-source.plist"); path.ok()) {
        std::ifstream in(*path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!bytes.empty())
            if (auto value = platform::plist::readValue(platform::Data(bytes.begin(), bytes.end()));
                value.ok())
                kind = (*value)["source"].textOr("linux");
    }
    if (kind == "files") {
        auto folder = platform::device::hostPath("/etc/kernel/snapshots");
        return std::make_unique<FilesSource>(folder.ok() ? *folder : std::string());
    }
    return makeLinuxSource(false);
}

StackSnapshotSource &stackSnapshotSource() {
    {
        std::lock_guard lock(hooks::hooks().mutex);
        if (hooks::hooks().source)
            return *hooks::hooks().source;
    }
    // Set up by the first call that finds no hook source; later configuration changes don't reach
    // it.
    static std::unique_ptr<StackSnapshotSource> source = configuredSource();
    return *source;
}

int stack_snapshot(pid_t pid, uint32_t flags, void *buffer, size_t capacity, size_t *size) {
    return stackSnapshotSource().take(pid, flags, buffer, capacity, size);
}

} // namespace kernel
