// Installing a simulated device into the current device root.
#include <testing/hardware_devices.h>

#include <hardware/simulator.h>

#include <foundation/base64.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <gantreyd/device_control.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace testing_hardware {

using platform::Value;

// A slash or ".plist" anywhere marks a path. "phone" becomes phone.plist in the devices folder,
// while "phone.plist" is kept and so is looked up from the working directory.
std::string deviceFile(std::string_view nameOrPath) {
    if (nameOrPath.find('/') != std::string_view::npos || nameOrPath.find(".plist") != std::string_view::npos)
        return std::string(nameOrPath);
    return std::string(HARDWARE_DEVICES_DIR) + "/" + std::string(nameOrPath) + ".plist";
}

platform::Result<Value> readDevice(std::string_view nameOrPath) {
    std::string path = deviceFile(nameOrPath);
    std::ifstream in(path, std::ios::binary);
    // Any failure to open is reported as ENOENT with the path, whatever the actual cause.
    if (!in)
        return platform::Error::posix(ENOENT, path);
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = platform::plist::readValue(bytes);
    if (!value)
        return value.error();
    // Callers look up sections by key, so a readable plist with another top-level type is refused
    // here.
    if (!value->isDictionary())
        return platform::Error::make(platform::kGeneralErrorDomain, 1, path + ": not a dictionary");
    return value;
}

namespace {

// Gives the value's text first and the word for devicectl's --kind second: true becomes {"true",
// "boolean"}. Signed and unsigned numbers share "integer", and data travels as Base64. Kinds not
// listed, such as arrays and dictionaries, give none, which setFacts turns into an error.
std::optional<std::pair<std::string, std::string>> factArgument(const Value &value) {
    switch (value.kind()) {
    case Value::Kind::Text:
        return std::pair{*value.asText(), std::string("text")};
    case Value::Kind::Boolean:
        return std::pair{std::string(*value.asBool() ? "true" : "false"), std::string("boolean")};
    case Value::Kind::Integer:
    case Value::Kind::Unsigned:
        return std::pair{value.description(), std::string("integer")};
    case Value::Kind::Real:
        return std::pair{value.description(), std::string("real")};
    case Value::Kind::Binary:
        return std::pair{platform::base64Encode(*value.asData()), std::string("data")};
    default:
        return std::nullopt;
    }
}

// A section that is absent or no dictionary counts as having no facts and succeeds, so a
// description need not have both sections. Facts set before a failure remain.
platform::Status setFacts(const Value &facts, const char *list) {
    const Value::Dictionary *entries = facts.asDictionary();
    if (!entries)
        return {};
    for (const auto &[key, value] : *entries) {
        auto argument = factArgument(value);
        if (!argument)
            return platform::Error::make(platform::kGeneralErrorDomain, 1,
                                         std::string(list) + " fact " + key + ": not a plain value");
        // devicectl runs inside this process with its output captured: the error text goes into
        // the returned error, and the normal output is dropped.
        std::ostringstream out, err;
        int status = gantreyd::devicectl::run(
            {"fact", "set", list, key, argument->first, "--kind", argument->second}, out, err);
        if (status != 0)
            return platform::Error::make(platform::kGeneralErrorDomain, status, "devicectl: " + err.str());
    }
    return {};
}

} // namespace

namespace {

// The capture plug-in as every camera generation's the registry shows, owned by whoever installs
// (root where the check may load it) and writable by the owner alone.
platform::Status installCameraPlugins(const Value &description) {
    // A description without registry entries has no camera to serve, which is a success and not an
    // error.
    const Value::Array *entries = description["registry"]["entries"].asArray();
    if (!entries)
        return {};
    // The module is read once, since every generation gets the same bytes under its own file name.
    std::ifstream in(HARDWARE_CAMERA_PLUGIN, std::ios::binary);
    std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const Value &entry : *entries) {
        std::string cls = entry["class"].textOr();
        const std::string prefix = "CameraInterfaceGen";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; other registry classes are skipped.
        if (cls.rfind(prefix, 0) != 0)
            continue;
        if (auto made = platform::files::createFolder("/System/Library/Camera"); !made.ok())
            return made;
        // The rest of the class name becomes the file name: "CameraInterfaceGen5" gives
        // "/System/Library/Camera/Gen5.so".
        std::string path = "/System/Library/Camera/Gen" + cls.substr(prefix.size()) + ".so";
        if (auto written = platform::files::writeAtomically(path, module, 0755); !written.ok())
            return written;
    }
    return {};
}

} // namespace

// Works in a fixed order: camera plug-ins, description file, device facts, power facts. The first
// failure ends it and nothing is undone, so a failed install can leave the root partly set up.
platform::Status installDescription(const Value &description) {
    if (auto plugins = installCameraPlugins(description); !plugins.ok())
        return plugins;
    // The description is encoded before its folder and file are touched, so one that cannot be
    // written as a plist leaves the old file in place.
    auto bytes = platform::plist::write(description, platform::plist::Format::XML);
    if (!bytes)
        return bytes.error();
    if (auto made = platform::files::createFolder("/var/db/hardware"); !made.ok())
        return made;
    if (auto written = platform::files::writeAtomically(hardware::kDevicePath, *bytes); !written.ok())
        return written;
    if (auto facts = setFacts(description["Tessivo"], "device"); !facts.ok())
        return facts;
    return setFacts(description["PowerSource"], "power");
}

// The file is read and checked first, so a wrong name or a bad plist fails before anything in the
// device root changes.
platform::Status installDevice(std::string_view nameOrPath) {
    auto description = readDevice(nameOrPath);
    if (!description)
        return description.error();
    return installDescription(*description);
}

} // namespace testing_hardware
