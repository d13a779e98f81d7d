// Shared memory: only sealed objects of at least the asked size map, read-only by default.
#include <xpc/shared_memory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace platform::xpc;

TEST(SharedMemory, SealedObjectMapsAndIsSharedBetweenMappings) {
    auto memory = SharedMemory::create(4096);
    ASSERT_TRUE(memory.ok());
    Mapping writable = memory->map(24, true);
    ASSERT_NE(writable.address(), nullptr);
    // The mapping covers the whole object, not just the 24 bytes asked for.
    EXPECT_EQ(writable.size(), 4096u);
    std::memcpy(writable.address(), "hello", 5);
    // Wraps the same descriptor in a second object, as a receiver would, so the bytes written
    // above must show through a separate mapping.
    SharedMemory received(memory->descriptor());
    Mapping readOnly = received.map(24);
    ASSERT_NE(readOnly.address(), nullptr);
    EXPECT_EQ(std::memcmp(readOnly.address(), "hello", 5), 0);
    // Sealed: the sender can no longer shrink it under the receiver.
    EXPECT_NE(::ftruncate(memory->descriptor()->get(), 0), 0);
}

TEST(SharedMemory, RefusesUnsealedOrSmallObjects) {
    // MFD_ALLOW_SEALING only permits seals and adds none. The size of 4096 is ample, so the
    // missing seals are the one reason left for map to refuse.
    int raw = ::memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(::ftruncate(raw, 4096), 0);
    SharedMemory unsealed(std::make_shared<const FileDescriptor>(raw));
    Mapping none = unsealed.map();
    EXPECT_EQ(none.address(), nullptr);
    EXPECT_EQ(none.size(), 0u);

    auto small = SharedMemory::create(16);
    ASSERT_TRUE(small.ok());
    // The size limit is inclusive: a 16-byte object refuses 24 but maps for 16.
    EXPECT_EQ(small->map(24).address(), nullptr);
    EXPECT_NE(small->map(16).address(), nullptr);
    EXPECT_EQ(SharedMemory(nullptr).map().address(), nullptr);
}
