// Sealed memfd objects. A receiver maps only an object whose size can no longer change, so neither a
// shrink (SIGBUS on access) nor a grow can be used against it.
#include <xpc/shared_memory.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::xpc {

namespace {
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
}

// Built in place: a temporary State would unmap on its way out.
Mapping::Mapping(void *address, size_t size) : state_(new State{address, size}) {}

Mapping::State::~State() {
    if (address && size)
        ::munmap(address, size);
}

Result<SharedMemory> SharedMemory::create(size_t size) {
    int fd = ::memfd_create("xpc-shmem", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return Error::posix(errno, "memfd_create");
    FileDescriptor owned(fd);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return Error::posix(errno, "ftruncate");
    if (::fcntl(fd, F_ADD_SEALS, kRequiredSeals) != 0)
        return Error::posix(errno, "F_ADD_SEALS");
    return SharedMemory(std::make_shared<const FileDescriptor>(std::move(owned)));
}

Mapping SharedMemory::map(size_t minimumSize, bool writable) const {
    if (!fd_ || !fd_->valid())
        return {};
    int seals = ::fcntl(fd_->get(), F_GET_SEALS);
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW))
        return {};
    struct stat st {};
    if (::fstat(fd_->get(), &st) != 0 || st.st_size <= 0 || static_cast<size_t>(st.st_size) < minimumSize)
        return {};
    size_t size = static_cast<size_t>(st.st_size);
    int protection = PROT_READ | (writable ? PROT_WRITE : 0);
    void *address = ::mmap(nullptr, size, protection, MAP_SHARED, fd_->get(), 0);
    if (address == MAP_FAILED)
        return {};
    return Mapping(address, size);
}

} // namespace platform::xpc
