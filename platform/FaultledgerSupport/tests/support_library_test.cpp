// The support library: opened only when it is the device's own file, and its report writer.
#include <FaultledgerSupport/support_library.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// Finds the built library beside the running test: for a test at /build/bin/test the path is
// /build/lib/<name>.so.
std::string module(const std::string &name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib" /
            (name + ".so"))
        .string();
}

class SupportLibraryTest : public ::testing::Test {
protected:
    // Copies a built library into the device root, making the parent folder first. Mode 0644
    // matters: the opener refuses a file that group or others may write.
    void install(const std::string &name, const std::string &devicePath = kFaultledgerSupportPath) {
        std::ifstream in(module(name), std::ios::binary);
        ASSERT_TRUE(in) << module(name);
        platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(platform::files::createFolder(devicePath.substr(0, devicePath.rfind('/')), true).ok());
        ASSERT_TRUE(platform::files::writeAtomically(devicePath, bytes, 0644).ok());
    }
    // Sorted so that tests can compare whole lists; a folder that cannot be listed, as before the
    // first report, counts as empty.
    std::vector<std::string> reports() {
        auto names = platform::files::listFolder("/Library/Logs/Faultledger");
        std::vector<std::string> out = names.ok() ? *names : std::vector<std::string>{};
        std::sort(out.begin(), out.end());
        return out;
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(SupportLibraryTest, TheWriterWritesANewReportForEachCallUnlessItsScriptSaysNot) {
    install("FaultledgerSupport");
    std::string why;
    void *handle = FLSOpenSupportLibrary(kFaultledgerSupportPath, &why);
    ASSERT_TRUE(handle) << why;
    auto write =
        reinterpret_cast<WriteFrostframeReportFunction>(::dlsym(handle, kWriteFrostframeReportSymbol));
    ASSERT_TRUE(write);
    ::setenv("TZ", "UTC", 1);
    EXPECT_EQ(write("Pellory Compose taking frostframe", 0xFEED3333, 0), 0);
    EXPECT_EQ(write("again", 1, 0), 0);
    // Both calls fall in the same second of the platform clock, so the second report takes "-1".
    // It sorts first because '-' comes before '.' in ASCII.
    EXPECT_EQ(reports(),
              (std::vector<std::string>{"stacks-2026-01-01-000000-1.ips", "stacks-2026-01-01-000000.ips"}));
    env_.root().writeFile("/private/var/db/standins/FaultledgerSupport.json", R"({"write": false})");
    // The refused call must return non-zero and leave the count of reports at 2.
    EXPECT_NE(write("silent", 1, 0), 0);
    EXPECT_EQ(reports().size(), 2u);
    ::unsetenv("TZ");
    const std::string calls = env_.root().readFile("/private/var/db/standins/FaultledgerSupport.jsonl");
    // 4276958003 is 0xFEED3333 in decimal, which shows that the code was logged unsigned.
    EXPECT_NE(calls.find("\"code\":4276958003"), std::string::npos) << calls;
}

// Goes through the refusals in turn: no file, a symbolic link, then a file its group may write.
// Only after these does the same path load.
TEST_F(SupportLibraryTest, OnlyTheDevicesOwnRegularFileIsLoaded) {
    std::string why;
    EXPECT_FALSE(FLSOpenSupportLibrary(kFaultledgerSupportPath, &why));
    install("FaultledgerSupport", "/var/elsewhere.so");
    ASSERT_TRUE(
        platform::files::createFolder("/System/Library/PrivateFrameworks/FaultledgerSupport.framework", true)
            .ok());
    // The link leads to a real copy of the library, so the refusal comes from the link and not
    // from what it points to.
    ASSERT_TRUE(platform::files::createSymbolicLink(kFaultledgerSupportPath, "/var/elsewhere.so").ok());
    EXPECT_FALSE(FLSOpenSupportLibrary(kFaultledgerSupportPath, &why));
    ASSERT_TRUE(platform::files::removeItem(kFaultledgerSupportPath).ok());
    install("FaultledgerSupport");
    auto host = platform::device::hostPath(kFaultledgerSupportPath);
    ASSERT_EQ(::chmod(host->c_str(), 0664), 0);
    EXPECT_FALSE(FLSOpenSupportLibrary(kFaultledgerSupportPath, &why));
    EXPECT_NE(why.find("only its owner may change"), std::string::npos);
    // Only the mode changes back here, so the load that follows shows that the group write bit
    // alone caused the refusal.
    ASSERT_EQ(::chmod(host->c_str(), 0644), 0);
    EXPECT_TRUE(FLSOpenSupportLibrary(kFaultledgerSupportPath, &why)) << why;
}

// A successful open does not promise the writer: the lookup gives null here, so a caller has to
// check it before calling.
TEST_F(SupportLibraryTest, TheBuildWithoutTheWriterOpensWithoutIt) {
    install("FaultledgerSupportWithoutWriter");
    std::string why;
    void *handle = FLSOpenSupportLibrary(kFaultledgerSupportPath, &why);
    ASSERT_TRUE(handle) << why;
    EXPECT_FALSE(::dlsym(handle, kWriteFrostframeReportSymbol));
}

} // namespace
