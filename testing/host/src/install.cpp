// Installing programs of this build in a device root.
#include <testing/host/install.h>

#include <Brevock/relay.h>

#include <foundation/plist.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace testing_host {

using platform::Value;

namespace {

platform::Result<Value> readPlist(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return platform::Error::posix(ENOENT, hostPath);
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::plist::readValue(bytes);
}

// Tests live in <build>/tests, tools in <build>/bin; programs are in <build>/bin.
std::string buildProgram(const std::string &name) {
    // Goes from the running executable up two folders and into bin: "<build>/tests/some_test"
    // gives "<build>/bin/brevockd". It works from either folder, but a binary placed deeper in the
    // build would yield a wrong path.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name)
        .string();
}

platform::Status writePlist(const std::string &hostPath, const Value &value, mode_t mode) {
    // Encoding comes before the file is opened for truncation, so a value that cannot be encoded
    // leaves an existing file as it was.
    PLATFORM_TRY_ASSIGN(platform::Data bytes, platform::plist::write(value, platform::plist::Format::XML));
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    std::ofstream(hostPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The mode is set explicitly because a new file's mode depends on the umask and an existing
    // file keeps its old one.
    if (::chmod(hostPath.c_str(), mode) != 0)
        return platform::Error::posix(errno, hostPath);
    return {};
}

} // namespace

platform::Status installProgram(const std::string &root, const std::string &program,
                                const std::string &servicePlist) {
    const std::string path = buildProgram(program);
    // The configuration is read from the source tree before the root is touched, so a wrong
    // `servicePlist` changes nothing there.
    PLATFORM_TRY_ASSIGN(Value config, readPlist(std::string(TESTING_HOST_SOURCE_ROOT) + "/" + servicePlist));
    config.set("program", path);
    // The launcher takes configurations only from a folder no one else may change.
    const std::string services = root + "/etc/xpc/services";
    std::filesystem::create_directories(services);
    ::chmod(services.c_str(), 0755);
    PLATFORM_TRY(writePlist(services + "/" + program + ".plist", config, 0644));

    PLATFORM_TRY_ASSIGN(Value signatures,
                        readPlist(std::string(TESTING_HOST_SOURCE_ROOT) + "/etc/xpc/entitlements.plist"));
    const std::string table = root + "/etc/xpc/entitlements.plist";
    // Entries already in the root's table are kept, so several programs can be installed one after
    // another. A missing or unreadable table starts out empty.
    Value entries = readPlist(table).valueOr(Value::dictionary());
    if (!entries.isDictionary())
        entries = Value::dictionary();
    // The source table is looked up by program name, but the root's table is keyed by the
    // program's full path, the same one written to "program". A program without an entry gets an
    // empty dictionary, and installing again replaces the old entry.
    entries.set(path, signatures[program].isDictionary() ? signatures[program] : Value::dictionary());
    return writePlist(table, entries, 0644);
}

platform::Status installBrevockAndTessovar(const std::string &root) {
    PLATFORM_TRY(installProgram(root, "brevockd", "platform/Brevock/programs/brevockd/Service.plist"));
    return installProgram(root, "tessovar", "tessovar/Service.plist");
}

// Replaces the whole list and adds nothing to an earlier one; an empty `hostIDs` writes an empty
// array, not a missing file.
platform::Status trustHosts(const std::string &root, const std::vector<std::string> &hostIDs) {
    Value::Array list;
    for (const auto &id : hostIDs)
        list.emplace_back(id);
    return writePlist(root + Brevock::kTrustedHostsPath, Value(std::move(list)), 0644);
}

} // namespace testing_host
