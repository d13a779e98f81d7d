// The root installer: puts the extension programs of this build and their stand-in peers into the
// device root named by DEVICE_ROOT, as a device would have them.
//
// For each extension program: the launcher's configuration "/etc/xpc/services/<identifier>.plist"
// (its bundle's Service.plist with the program's path) and its entitlements in
// "/etc/xpc/entitlements.plist". For each stand-in service (crash_mover, the Wi-Fi log dumper and
// the driver-capture daemon): its configuration. Hosts get "com.corvane.Sondex.extensionHost" in the
// entitlements table. The crash-report support library goes to its framework path. Entries of the
// table for other executables stay.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace sondex_standins {

inline constexpr const char *kSupportLibraryPath =
    "/System/Library/PrivateFrameworks/FaultledgerSupport.framework/FaultledgerSupport";

struct Installation {
    std::string buildDir;                               // "<build>": programs in bin/, modules in lib/
    std::optional<std::vector<std::string>> extensions; // program names; none: all eleven
    std::vector<std::string> hosts;                     // host paths of the host executables
    bool crashMover = true;
    bool wifiStandins = true;
    bool supportLibrary = false;
    std::string supportModule = "FaultledgerSupport"; // the module file installed (lib/<name>.so)
};

// The eleven extension programs.
const std::vector<std::string> &extensionPrograms();
// An extension program's identifier, from its bundle's Info.plist.
platform::Result<std::string> identifierOf(const std::string &buildDir, const std::string &program);
// The build folder of the running program ("<build>/bin/x" or "<build>/tests/x").
std::string buildDirOfThisProgram();

platform::Status install(const Installation &installation);
// Adds entitlements for executables to the table, keeping the others.
platform::Status addEntitlements(const std::string &executable, const platform::Value &entitlements);

} // namespace sondex_standins
