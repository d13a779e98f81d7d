// Stand-in scripts and request logs under the device root.
#include <LogAgents/standin_script.h>

#include <foundation/append_file.h>
#include <foundation/files.h>
#include <foundation/json.h>

using platform::Value;

namespace logagents {

namespace {

// JSON holds no dates or data: those become their descriptions.
Value jsonSafe(const Value &value) {
    // Dates and data go first because they turn into text wherever they sit, at the top or deep
    // inside a container.
    if (value.isDate() || value.isData())
        return Value(value.description());
    // Arrays and dictionaries are rebuilt item by item, so a date several levels down is reached
    // by the recursion and the caller's value stays as it was.
    if (const auto *array = value.asArray()) {
        Value::Array out;
        for (const auto &item : *array)
            out.push_back(jsonSafe(item));
        return Value(std::move(out));
    }
    if (const auto *dictionary = value.asDictionary()) {
        Value::Dictionary out;
        for (const auto &[key, item] : *dictionary)
            out.insert_or_assign(key, jsonSafe(item));
        return Value(std::move(out));
    }
    return value;
}

} // namespace

std::string scriptPath(const std::string &name) { return std::string(kStandinFolder) + "/" + name + ".json"; }
std::string requestLogPath(const std::string &name) {
    return std::string(kStandinFolder) + "/" + name + ".jsonl";
}

// A missing file, text that is not JSON and JSON that is not a dictionary all read as an empty
// dictionary, so callers look up keys without checks and fall back to their defaults.
Value readScript(const std::string &name) {
    auto bytes = platform::files::readFile(scriptPath(name));
    if (!bytes.ok())
        return Value::dictionary();
    auto script = platform::json::read(*bytes);
    return script.ok() && script->isDictionary() ? *script : Value::dictionary();
}

platform::Status writeScript(const std::string &name, const Value &script) {
    PLATFORM_TRY(platform::files::createFolder(kStandinFolder, true));
    PLATFORM_TRY_ASSIGN(std::string text, platform::json::write(script));
    return platform::files::writeAtomically(scriptPath(name), text);
}

// Logging is best effort: a request that cannot be written as JSON leaves no line, and the caller
// is not told of a failed append.
void logRequest(const std::string &name, const Value &request) {
    // One appender serves every log name and is never deleted, so it stays usable while other
    // statics are destroyed at exit.
    static auto *file = new platform::device::AppendFile();
    auto line = platform::json::write(jsonSafe(request));
    if (!line.ok())
        return;
    (void)platform::files::createFolder(kStandinFolder, true);
    (void)file->append(requestLogPath(name), *line + "\n");
}

std::vector<Value> loggedRequests(const std::string &name) {
    std::vector<Value> out;
    auto bytes = platform::files::readFile(requestLogPath(name));
    if (!bytes.ok())
        return out;
    std::string text(bytes->begin(), bytes->end());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without its newline still counts as a line; end + 1 then lies past the text
        // and ends the loop.
        if (end == std::string::npos)
            end = text.size();
        // Lines that do not parse are skipped, so the size of the result counts readable requests
        // and not lines.
        if (auto request = platform::json::read(std::string_view(text).substr(at, end - at)); request.ok())
            out.push_back(*request);
        at = end + 1;
    }
    return out;
}

} // namespace logagents
