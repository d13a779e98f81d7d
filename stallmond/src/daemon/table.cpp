/*
 * Creates and maps the state file and reads the words that a watched app shares. Each opening
 * wipes the file and writes a fresh header and free entries, so no table is carried over from an
 * earlier run. The daemon keeps the returned mapping and writes its entries through it.
 */
#include <stallmond/log.h>
#include <stallmond/table.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stallmond {

// Clearing first leaves no tail of a longer old name, and copying at most one byte less than the
// field keeps the closing zero.
void Entry::setName(const std::string &text) {
    std::memset(name, 0, sizeof name);
    std::memcpy(name, text.data(), std::min(text.size(), sizeof name - 1));
}

std::optional<Words> readWords(const platform::xpc::Mapping &mapping) {
    if (!mapping.address() || mapping.size() < 24)
        return std::nullopt;
    auto *words = static_cast<uint64_t *>(mapping.address());
    Words out;
    // The app writes these words while they are read. Each load is whole in itself, but the three
    // together are no single snapshot: time may come from one check-in and activity from the next.
    out.time = std::atomic_ref<uint64_t>(words[0]).load(std::memory_order_acquire);
    out.activity = std::atomic_ref<uint64_t>(words[1]).load(std::memory_order_acquire);
    out.third = std::atomic_ref<uint64_t>(words[2]).load(std::memory_order_acquire);
    return out;
}

uint8_t *openStateFile() {
    (void)platform::files::createFolder("/var/tmp", true);
    auto host = platform::device::hostPath(kStatePath, platform::device::FollowLast::No);
    if (!host.ok()) {
        logAlways(
            textf("Error creating file %s - %s", kStatePath, host.error().localizedDescription().c_str()));
        return nullptr;
    }
    int fd = ::open(host->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(fd);
        // A file that fails the test is treated like one that could not be opened, and is replaced
        // below.
        fd = -1;
    }
    if (fd < 0) {
        // A link, something that is no regular file, or another user's file: replaced by our own.
        if (errno != ENOENT || ::lstat(host->c_str(), &st) == 0)
            ::unlink(host->c_str());
        // O_EXCL makes this fail if something has appeared at the path since the unlink.
        fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        logAlways(textf("Error creating file %s - %s", kStatePath, std::strerror(errno)));
        return nullptr;
    }
    std::vector<uint8_t> zeros(kStateFileSize, 0);
    // The file must have its full length before it is mapped, since touching pages past its end
    // would raise SIGBUS. The zeros also wipe old entries.
    if (::pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size())) {
        logAlways(textf("Error creating file %s - %s", kStatePath, std::strerror(errno)));
        ::close(fd);
        return nullptr;
    }
    void *mapped = ::mmap(nullptr, kStateFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        logAlways(textf("Error mmaping file: %s", std::strerror(errno)));
        ::close(fd);
        return nullptr;
    }
    auto *bytes = static_cast<uint8_t *>(mapped);
    logAlways("Re-initialize state file contents.");
    // The third word is the used count, which writeBack later updates at byte 8.
    uint32_t header[4] = {kStateMagic, 1, 0, static_cast<uint32_t>(kCapacity)};
    std::memcpy(bytes, header, sizeof header);
    for (size_t i = 0; i < kCapacity; ++i) {
        // The zeros would read as pid 0, but a free entry is marked by -1.
        int32_t free = -1;
        std::memcpy(bytes + kTableOffset + i * kEntrySize + offsetof(Entry, pid), &free, 4);
    }
    ::close(fd);
    logAlways("State file set up complete.");
    return bytes;
}

} // namespace stallmond
