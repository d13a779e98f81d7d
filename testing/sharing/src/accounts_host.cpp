// Installing plug-ins and playing scripts through the accounts host.
#include <sharing_standins/accounts_host.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/json.h>

#include <filesystem>

namespace sharing_standins {

// Puts a built module into the device's plug-in folder as the given name plus ".so", replacing an
// earlier copy, and runs accountsd-host on a JSON script. An install whose device path has no host
// path returns silently with nothing copied.
void installAccountsPlugin(const std::string &name, const std::string &builtModule) {
    auto host = platform::device::hostPath("/System/Library/Accounts/Plugins/" + name + ".so");
    if (!host.ok())
        return;
    std::filesystem::create_directories(std::filesystem::path(*host).parent_path());
    std::filesystem::copy_file(builtModule, *host, std::filesystem::copy_options::overwrite_existing);
}

ProgramRun runAccountsHost(const std::string &name, const platform::Value &script) {
    // The path is fixed, so a run replaces the previous run's script.
    const std::string path = "/var/tmp/accounts-script.json";
    (void)platform::files::createFolder("/var/tmp");
    (void)platform::files::writeAtomically(path, platform::json::write(script).value());
    // A poll that finds no output moves the platform clock one second.
    return runProgram({builtProgram("accountsd-host"), name, path},
                      [] { platform::Clock::advance(platform::seconds(1)); });
}

} // namespace sharing_standins
