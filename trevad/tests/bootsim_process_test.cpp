// Whole rolls over simulated boots, each a run of trevad-bootsim on a root of its own: files that
// vanished or are folders, migrated content, an empty volume, and daemons killed at random moments.
#include <gtest/gtest.h>

#include <testing/launcher.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

// Runs the boot simulator as a child process and judges it by its exit status and printed text.
// bootsim builds a command on a root folder of the test's own, collects the output until the pipe
// closes, and removes the root before and after. The status stays -1 when the child could not be
// started or did not exit normally, so a crash cannot pass for exit code 0.
struct BootRun {
    int status = -1;
    std::string output;
};

BootRun bootsim(const std::string &arguments) {
    // The process number and test name keep tests that run side by side out of each other's root.
    const std::string root = std::filesystem::temp_directory_path() /
                             ("trevad-bootsim-test." + std::to_string(::getpid()) + "." +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    BootRun run;
    const std::string command =
        testing_support::buildProgram("trevad-bootsim") + " --root '" + root + "' " + arguments;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    // Reading up to end of file comes before pclose: a child with a full pipe would otherwise
    // block while the parent waits for it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove_all(root);
    return run;
}

bool has(const BootRun &run, const std::string &text) { return run.output.find(text) != std::string::npos; }

TEST(BootsimProcessTest, ThreeThousandFilesWithMigratedContentComplete) {
    const BootRun run = bootsim("--files 3000 --migrate");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(
        has(run, "(exit 0)\nfinal: working gone, rolling gone, boot flag cleared, automatic roll clear"))
        << run.output;
    // Every file that is there and no folder: its key past the bound, nothing left to rewrap.
    const auto at = run.output.find("files past the bound ");
    ASSERT_NE(at, std::string::npos);
    unsigned past = 0, all = 0;
    // Both numbers must be parsed, hence 2; with one missing, the comparison below would pass on
    // two zeros.
    ASSERT_EQ(std::sscanf(run.output.c_str() + at, "files past the bound %u of %u", &past, &all), 2);
    EXPECT_EQ(past, all);
    // The migrated content comes on top of the 3000 requested files, so the total has to be
    // larger.
    EXPECT_GT(all, 3000u);
    for (const char *metric : {" rolldone=1", " filetotal=", " filecount=", " duration="})
        EXPECT_TRUE(has(run, metric)) << metric << "\n" << run.output;
}

TEST(BootsimProcessTest, EmptyAndUnmigratedVolumesComplete) {
    // 0 files covers a volume with nothing to roll, and 200 one without the migrate option.
    for (const char *arguments : {"--files 0", "--files 200"}) {
        const BootRun run = bootsim(arguments);
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.output;
        EXPECT_TRUE(has(run, "roll complete after")) << run.output;
        EXPECT_TRUE(has(run, "boot flag cleared")) << run.output;
    }
}

TEST(BootsimProcessTest, PowerLossesNeverBreakTheStatusFile) {
    const BootRun run = bootsim("--files 600 --kill-seed 7 --boots 12");
    // A run cut short by kills may end with another nonzero status; 2 is the one refused here.
    EXPECT_NE(run.status, 2) << run.output;
    EXPECT_FALSE(has(run, "the status file is broken")) << run.output;
    // Shows that the seed really caused a kill, without which the checks above would prove little.
    EXPECT_TRUE(has(run, "daemon killed")) << run.output;
}

} // namespace
