/*
 * Brings up the extension programs for a test, shuts them down again and makes device files with a
 * chosen date. startPrograms installs this build with the test program as a host and only then
 * starts the launcher. TearDown works in the opposite direction: it moves virtual time on while
 * the launcher still runs, then stops it.
 */
#include <SondexStandins/process_test.h>

#include <foundation/clock.h>

#include <filesystem>

namespace sondex_testing {

void ExtensionProcessTest::startPrograms(sondex_standins::Installation installation) {
    installation.buildDir = sondex_standins::buildDirOfThisProgram();
    // Added to the hosts the caller has set, not put in their place.
    installation.hosts.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    auto installed = sondex_standins::install(installation);
    // A failed ASSERT leaves only this function, and the calling test goes on unless it checks for
    // a fatal failure.
    ASSERT_TRUE(installed.ok()) << installed.error().localizedDescription();
    std::string why;
    ASSERT_TRUE(launcher_.start(&why)) << why;
}

void ExtensionProcessTest::TearDown() {
    // 300 s is well past the longest wait of 120 s. Time must move before the stop, as a program
    // still waiting on the virtual clock could not finish its request.
    if (launcher_.pid() > 0)
        platform::Clock::advance(platform::seconds(300));
    launcher_.stop();
}

std::vector<std::string> ExtensionProcessTest::names(const std::vector<SDQAttachmentItemRef> &items) {
    std::vector<std::string> out;
    for (const auto &item : items)
        out.push_back(item->path.lastPathComponent());
    return out;
}

} // namespace sondex_testing

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace sondex_testing {

void writeDatedFile(const std::string &devicePath, const std::string &contents, platform::Date modified) {
    std::string parent = devicePath.substr(0, devicePath.rfind('/'));
    ASSERT_TRUE(platform::files::createFolder(parent.empty() ? "/" : parent, true).ok());
    ASSERT_TRUE(platform::files::writeAtomically(devicePath, contents).ok());
    auto host = platform::device::hostPath(devicePath);
    ASSERT_TRUE(host.ok());
    double seconds = modified.unixSeconds();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    // The fraction of the second becomes nanoseconds: 1000.25 gives 1000 s and 250000000 ns.
    times[0].tv_nsec = times[1].tv_nsec =
        static_cast<long>((seconds - static_cast<double>(times[0].tv_sec)) * 1e9);
    // Comes last, because writing the file sets its date anew. Access and modification time get
    // the same value.
    ASSERT_EQ(::utimensat(AT_FDCWD, host->c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace sondex_testing
