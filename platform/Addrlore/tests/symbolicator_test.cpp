// The Linux symbolicator over this very process: the executable as the core runtime owner, C
// symbols found by their mangled name, an address's symbol with its line, an images-only one
// that names nothing; the stated symbolicator raising at an owner.
#include <Addrlore/symbolicator.h>
#include <Addrlore/symbolicator_testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

extern "C" {
// C linkage keeps the symbol names unmangled, so the test can look them up by plain text. The used
// attribute keeps the variable in the object file even if nothing refers to it.
__attribute__((used)) const char *addrlore_test_marker = "marker";
// Without noinline the calls could be folded away; the test needs a body with an address and a
// length.
__attribute__((noinline)) int addrlore_test_function(int x) { return x * 3 + 1; }
}

namespace {

class SymbolicatorTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(SymbolicatorTest, LinuxNamesTheOwnersAndSymbolsOfAProcess) {
    auto symbolicator = Addrlore::makeSymbolicator(::getpid());
    ASSERT_TRUE(symbolicator);
    auto self = symbolicator->ownerNamed(Addrlore::kCoreRuntimeOwner);
    ASSERT_TRUE(self);
    // The /proc/self/exe link gives the running executable's path, so the expectation holds
    // wherever the tests are built.
    EXPECT_EQ(self->path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->name, "addrlore_tests");
    EXPECT_TRUE(self->uuid);
    ASSERT_EQ(self->regions.size(), 1u);
    EXPECT_EQ(self->regions[0].name, "__TEXT");
    // The mangled name carries a leading underscore, while the name found by address below has
    // none.
    auto symbols = symbolicator->symbolsWithMangledName(*self, "_addrlore_test_marker");
    ASSERT_EQ(symbols.size(), 1u);
    // The expected start is the address of the pointer variable itself, not of the string it
    // points to.
    EXPECT_EQ(symbols[0].start, reinterpret_cast<uint64_t>(&addrlore_test_marker));
    auto address = reinterpret_cast<uint64_t>(&addrlore_test_function);
    // One byte past the start checks that lookup covers a symbol's range; the answer must still
    // report the true start.
    auto symbol = symbolicator->symbolForAddress(address + 1);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->name, "addrlore_test_function");
    EXPECT_EQ(symbol->start, address);
    EXPECT_EQ(symbol->sourceFile, "symbolicator_test.cpp");
    size_t owners = 0;
    symbolicator->forEachOwner([&](const Addrlore::SymbolOwner &) { ++owners; });
    EXPECT_GT(owners, 1u);

    auto imagesOnly = Addrlore::makeSymbolicator(::getpid(), Addrlore::kSymbolicatorImagesOnly);
    ASSERT_TRUE(imagesOnly);
    // The same address was named by the full symbolicator above, so only the flag can account for
    // the missing answer.
    EXPECT_FALSE(imagesOnly->symbolForAddress(address));
    // A task that names no process gives a null symbolicator, not one that answers nothing.
    EXPECT_FALSE(Addrlore::makeSymbolicator(-1));
}

TEST_F(SymbolicatorTest, TheStatedSymbolicatorRaisesAtItsOwner) {
    Addrlore::testkit::FakeSymbolicator fake;
    fake.owners = {{{"a", "/a", std::nullopt, "arm64", {}}, {}},
                   {{"b", "/b", std::nullopt, "arm64", {}}, {}}};
    // Index 1 is the second owner, so the walk must deliver "a" and raise before "b".
    fake.throwAtOwner = 1;
    auto made = Addrlore::testkit::useFakes(fake, {{7, "main", "", {1, 2}}});
    // The fake factory ignores the task, so 5 need not be a real process.
    auto symbolicator = Addrlore::makeSymbolicator(5);
    std::vector<std::string> seen;
    EXPECT_THROW(
        symbolicator->forEachOwner([&](const Addrlore::SymbolOwner &owner) { seen.push_back(owner.name); }),
        Addrlore::PlatformException);
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    EXPECT_EQ(made->made, 1);
    // The sampler was installed by the same useFakes call and returns its one thread whatever the
    // task and options.
    EXPECT_EQ(Addrlore::sampleThreads(5, {}).at(0).frames, (std::vector<uint64_t>{1, 2}));
}

} // namespace
