// Collections by script: requests logged, files written at the completion's time.
#include <Tracehold/collect.h>

#include <foundation/append_file.h>
#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/json.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using platform::Value;

namespace {

// The initial values are the defaults of a collection that the script does not mention.
struct Script {
    bool started = true;
    double delay = 1;
    bool success = true;
    bool path = true;
};

// Falls back step by step: an unreadable file or bad JSON gives all defaults, while within an
// entry each field that is missing or of another kind keeps its own default.
Script scriptFor(const std::string &name) {
    Script script;
    auto bytes = platform::files::readFile(kTraceholdScriptPath);
    if (!bytes.ok())
        return script;
    auto all = platform::json::read(*bytes);
    if (!all.ok())
        return script;
    const Value &entry = (*all)[name];
    script.started = entry["started"].asBool().value_or(script.started);
    // A negative delay is raised to zero, so -5 makes the completion due at once.
    script.delay = std::max(0.0, entry["delay"].asDouble().value_or(script.delay));
    script.success = entry["success"].asBool().value_or(script.success);
    script.path = entry["path"].asBool().value_or(script.path);
    return script;
}

void logRequest(const std::string &name, const Value &options) {
    // One file object serves all requests and is never deleted, so it stays usable until the
    // process ends, whatever the order of static destruction.
    static auto *file = new platform::device::AppendFile();
    auto line = platform::json::write(Value::dictionary({{"name", Value(name)}, {"options", options}}));
    (void)platform::files::createFolder("/var/db/standins", true);
    if (line.ok())
        (void)file->append(kTraceholdRequestLogPath, *line + "\n");
}

// A new log file of the collection, or none.
std::optional<std::string> writeLog(const std::string &name, const Value &options) {
    (void)platform::files::createFolder(kTraceholdLogFolder, true);
    auto folder = platform::device::openFile(kTraceholdLogFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folder.ok())
        return std::nullopt;
    std::string text = platform::format("%@ (%@)\n", options["title"].textOr(name), name);
    std::optional<std::string> made;
    // O_EXCL makes creation fail when the name is taken, so a file is never reused: with
    // Messages-1.log present, the next collection gets Messages-2.log. Only EEXIST moves on to the
    // next number, since other errors would not be cured by another name.
    for (int n = 1; n < 1000 && !made; ++n) {
        std::string file = name + "-" + std::to_string(n) + ".log";
        int fd = ::openat(*folder, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno != EEXIST)
                break;
            continue;
        }
        // A path is returned only when the whole text was written.
        bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (whole)
            made = std::string(kTraceholdLogFolder) + "/" + file;
    }
    ::close(*folder);
    return made;
}

// The name becomes part of a file name in writeLog, so separators and a leading dot are refused;
// "../x" fails on both counts.
bool validName(const std::string &name) {
    return !name.empty() && name.size() <= 64 && name.find_first_of("/\\") == std::string::npos &&
           name[0] != '.';
}

} // namespace

bool THLCollectLogsWithCompletionHandler(const std::string &name, const Value &options,
                                         THLCompletion completion, platform::QueueRef queue) {
    // Calls refused here leave no line in the request log. Those the script refuses do, because
    // the request is logged before the script is consulted.
    if (!completion || !queue || !validName(name))
        return false;
    logRequest(name, options);
    Script script = scriptFor(name);
    if (!script.started)
        return false;
    // The block holds its own copy of the script, so editing the file after the request does not
    // change a collection already started.
    queue->asyncAfter(
        platform::seconds(script.delay), [name, options, script, completion = std::move(completion)] {
            if (!script.success) {
                completion(false, Value::dictionary(),
                           platform::Error::make("THLErrorDomain", 1, "the collection " + name + " failed"));
                return;
            }
            Value::Dictionary result;
            // The file is written at the completion's time, and even when the script leaves the
            // path out of the result.
            auto path = writeLog(name, options);
            if (script.path && path)
                result.insert_or_assign(THLLogPathKey, Value(*path));
            completion(true, Value(std::move(result)), std::nullopt);
        });
    return true;
}
