// Fact edits, each followed by the power source's notification when it touched the power source.
#include <Tessivo/facts.h>

#include <Tessivo/device_property.h>
#include <Tessivo/fact_file.h>
#include <Tessivo/power_source.h>

#include <xpc/notify.h>

#include <cerrno>
#include <string>

namespace Tessivo::facts {

namespace {

// The edit is evaluated as the argument, so it has ended before the post and listeners who re-read
// meet its result. The post's own result is dropped: the caller gets the edit's outcome.
platform::Status announced(File file, platform::Status status) {
    if (file == File::PowerSource)
        (void)platform::xpc::notify::post(kPowerSourceChangedNotification);
    return status;
}

} // namespace

const char *path(File file) { return file == File::PowerSource ? kPowerSourcePath : kDevicePropertiesPath; }

platform::Status set(File file, std::string_view key, platform::Value value) {
    return announced(file, editFactFile(path(file), [&](platform::Value::Dictionary &entries) {
                         // The value is moved out of the parameter, so this counts on the change
                         // running once per edit.
                         entries.insert_or_assign(std::string(key), std::move(value));
                     }));
}

// An absent key is no error here, unlike in mistype.
platform::Status remove(File file, std::string_view key) {
    return announced(file, editFactFile(path(file), [&](platform::Value::Dictionary &entries) {
                         if (auto it = entries.find(key); it != entries.end())
                             entries.erase(it);
                     }));
}

platform::Status mistype(File file, std::string_view key) {
    // Set from inside the change, because the edit's status does not tell whether the key was
    // there.
    bool found = false;
    auto status = editFactFile(path(file), [&](platform::Value::Dictionary &entries) {
        auto it = entries.find(key);
        if (it == entries.end())
            return;
        found = true;
        // Mistyping twice does not restore the fact: "abc" becomes 0, then the text that describes
        // 0.
        it->second = it->second.isText() ? platform::Value(0) : platform::Value(it->second.description());
    });
    // A failed edit keeps its own error; ENOENT is given only when the edit went through without
    // finding the key.
    if (status.ok() && !found)
        status = platform::Error::posix(ENOENT, "no fact " + std::string(key));
    return announced(file, std::move(status));
}

platform::Status makeMalformed(File file) { return announced(file, writeMalformedFactFile(path(file))); }

platform::Status removeFile(File file) { return announced(file, removeFactFile(path(file))); }

} // namespace Tessivo::facts
