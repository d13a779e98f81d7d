// The application's registry entry as its program prints it for an installer: the record the
// registry reads, under the application's identifier; any other argument is refused.
#include <Tumbrill/app_delegate.h>

#include <appregistry/record.h>

#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

std::pair<int, std::string> runTumbrill(const std::string &arguments) {
    // Tests live in <build>/tests, programs in <build>/bin.
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Tumbrill")
            .string();
    std::string output;
    FILE *pipe = ::popen((program + " " + arguments + " 2>/dev/null").c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(TumbrillRegistryRecordTest, PrintsTheRecordTheRegistryReadsUnderItsIdentifier) {
    auto [status, output] = runTumbrill("--registry-record");
    ASSERT_EQ(status, 0);
    auto entry = platform::plist::readValue(platform::Data(output.begin(), output.end()));
    ASSERT_TRUE(entry.ok()) << output;
    ASSERT_EQ(entry->size(), 1u) << output;
    const platform::Value *record = entry->find(Tumbrill::kApplicationIdentifier);
    ASSERT_NE(record, nullptr) << output;
    auto parsed = appregistry::parseRecord(Tumbrill::kApplicationIdentifier, *record);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->launchService, Tumbrill::kLaunchServiceName);
    EXPECT_EQ(parsed->urlSchemes, std::vector<std::string>{Tumbrill::kShareURLScheme});
    EXPECT_EQ(parsed->executable, "Tumbrill");
    EXPECT_EQ(runTumbrill("--bogus").first, 2);
}

} // namespace
