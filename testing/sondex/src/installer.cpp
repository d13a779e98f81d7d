// Installing the extension programs, their peers' configurations and the entitlements table.
#include <SondexStandins/installer.h>

#include <foundation/bundle.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using platform::Value;

namespace sondex_standins {

namespace {

constexpr const char *kServicesFolder = "/etc/xpc/services";
constexpr const char *kEntitlementsTable = "/etc/xpc/entitlements.plist";
constexpr const char *kHostEntitlement = "com.corvane.Sondex.extensionHost";

// Takes a host path and not a device path, because the bundles it reads lie in the build folder. A
// file that cannot be opened is reported as ENOENT, whatever the cause; one that opens but does
// not parse gives the parser's error.
platform::Result<Value> readHostPlist(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return platform::Error::posix(ENOENT, path);
    // The extra parentheses keep this from being read as a function declaration.
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::plist::readValue(bytes);
}

// Written so that the launcher and the entitlements table trust them: 0644 in a 0755 folder.
platform::Status writeTrusted(const std::string &devicePath, const Value &value) {
    // Everything before the last slash: "/etc/xpc/entitlements.plist" gives "/etc/xpc".
    std::string folder = devicePath.substr(0, devicePath.rfind('/'));
    PLATFORM_TRY(platform::files::createFolder(folder, true, 0755));
    // chmod knows nothing of the device root, so it needs the host path. It sets 0755 on a folder
    // that was there before with another mode, too.
    PLATFORM_TRY_ASSIGN(std::string host, platform::device::hostPath(folder));
    ::chmod(host.c_str(), 0755);
    PLATFORM_TRY_ASSIGN(std::string xml, platform::plist::writeXML(value));
    return platform::files::writeAtomically(devicePath, xml, 0644);
}

// Configures a service of one name: the identifier is the configuration's name, its one entry in
// "services" and the name of its file. Without arguments the array is written empty.
platform::Status addService(const std::string &identifier, const std::string &program,
                            const std::vector<std::string> &arguments = {}) {
    Value::Array args;
    for (const auto &a : arguments)
        args.emplace_back(a);
    Value config = Value::dictionary({{"name", Value(identifier)},
                                      {"program", Value(program)},
                                      {"arguments", Value(std::move(args))},
                                      {"services", Value::array({Value(identifier)})}});
    return writeTrusted(std::string(kServicesFolder) + "/" + identifier + ".plist", config);
}

} // namespace

// Built at the first call and kept until the process ends, so the reference may be held. install
// falls back on this list when it is given none.
const std::vector<std::string> &extensionPrograms() {
    static const std::vector<std::string> programs{"WiFi",       "OrnithDiagnosticExtension",
                                                   "Ruinscroll", "Baseband",
                                                   "Messages",   "Vispen",
                                                   "Frostframe", "VPN",
                                                   "Syslog",     "Bluetooth",
                                                   "Stallmon"};
    return programs;
}

// Goes up two levels from the running program: "/work/build/bin/sondex-host" gives "/work/build".
// The caller must therefore lie one folder below the build folder. read_symlink throws if the link
// cannot be read.
std::string buildDirOfThisProgram() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

// Reads the bundle in the build folder, so it works for a program that was never installed. Errors
// of reading the plist pass through; a missing or non-text identifier gives EINVAL.
platform::Result<std::string> identifierOf(const std::string &buildDir, const std::string &program) {
    PLATFORM_TRY_ASSIGN(Value info, readHostPlist(buildDir + "/bin/" + program + ".bundle/Info.plist"));
    const std::string *identifier = info["CFBundleIdentifier"].asText();
    if (!identifier)
        return platform::Error::posix(EINVAL, program + ": no CFBundleIdentifier");
    return *identifier;
}

// Reads the whole table, merges one executable's entry and writes the whole table back. The entry
// is keyed by the executable's path. With {a: true} there already, adding {b: true} leaves both; a
// key in both takes the new value.
platform::Status addEntitlements(const std::string &executable, const Value &entitlements) {
    Value::Dictionary table;
    // A table that is missing, unreadable or no dictionary counts as empty, so the first call
    // creates it.
    if (auto bytes = platform::files::readFile(kEntitlementsTable); bytes.ok())
        if (auto current = platform::plist::readValue(*bytes); current.ok() && current->isDictionary())
            table = *current->asDictionary();
    Value::Dictionary merged;
    if (auto existing = table.find(executable); existing != table.end() && existing->second.isDictionary())
        merged = *existing->second.asDictionary();
    // If `entitlements` is no dictionary nothing is merged, but the executable still gets its
    // entry, empty if it had none.
    if (const auto *added = entitlements.asDictionary())
        for (const auto &[key, value] : *added)
            merged.insert_or_assign(key, value);
    table.insert_or_assign(executable, Value(std::move(merged)));
    return writeTrusted(kEntitlementsTable, Value(std::move(table)));
}

// Writes the extensions first, then the optional services, the hosts' entitlements and the support
// library. It returns at the first failure and does not undo what was written before it.
platform::Status install(const Installation &installation) {
    const std::string bin = installation.buildDir + "/bin/";
    // An unset list means every known extension, while a list that is set but empty installs none.
    const auto &programs = installation.extensions ? *installation.extensions : extensionPrograms();
    for (const auto &program : programs) {
        const std::string bundle = bin + program + ".bundle/";
        // Both plists are read before anything is written, so a program that lacks one of them
        // leaves no configuration of its own behind.
        PLATFORM_TRY_ASSIGN(Value service, readHostPlist(bundle + "Service.plist"));
        PLATFORM_TRY_ASSIGN(Value entitlements, readHostPlist(bundle + "Entitlements.plist"));
        const std::string *identifier = service["name"].asText();
        if (!identifier)
            return platform::Error::posix(EINVAL, program + ": Service.plist has no name");
        // A copy, so that `identifier`, which points into `service`, stays valid below. It keeps
        // the bundle's other keys, such as "idleExit"; "program" is set to this build's
        // executable.
        Value::Dictionary config = service.asDictionary() ? *service.asDictionary() : Value::Dictionary{};
        config.insert_or_assign("program", Value(bin + program));
        PLATFORM_TRY(writeTrusted(std::string(kServicesFolder) + "/" + *identifier + ".plist",
                                  Value(std::move(config))));
        PLATFORM_TRY(addEntitlements(bin + program, entitlements));
    }
    if (installation.crashMover)
        PLATFORM_TRY(addService("com.corvane.crash_mover", bin + "crash_mover"));
    if (installation.wifiStandins) {
        PLATFORM_TRY(addService("com.corvane.wifi.logdumperd", bin + "wifi-logdumperd-standin"));
        PLATFORM_TRY(addService("com.corvane.snapwelld", bin + "snapwelld-standin"));
    }
    // Goes through the same merge as the extensions, so a host that has other entitlements keeps
    // them.
    for (const auto &host : installation.hosts)
        PLATFORM_TRY(addEntitlements(host, Value::dictionary({{kHostEntitlement, Value(true)}})));
    if (installation.supportLibrary) {
        // The module comes from the build folder by its host path and is copied byte for byte to
        // its device path.
        std::ifstream in(installation.buildDir + "/lib/" + installation.supportModule + ".so",
                         std::ios::binary);
        if (!in)
            return platform::Error::posix(ENOENT, installation.supportModule + ".so is not built");
        platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string path = kSupportLibraryPath;
        PLATFORM_TRY(platform::files::createFolder(path.substr(0, path.rfind('/')), true, 0755));
        PLATFORM_TRY(platform::files::writeAtomically(path, bytes, 0644));
    }
    return {};
}

} // namespace sondex_standins
