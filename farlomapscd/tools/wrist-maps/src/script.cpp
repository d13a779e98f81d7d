/*
 * Turns the text of a script into a list of steps, or into an error that names the line where
 * reading stopped. parseScript takes the text line by line, picks the step's kind from the first
 * word and fills in the fields that kind uses. Expectations go through knownExpectation and
 * write-backs through changeOf, so their mistakes are found before the first step runs. The JSON
 * of a send is kept as text and is first encoded when the step runs. No partial list is returned:
 * one bad line refuses the whole script.
 */
#include <WristMaps/script.h>

#include <Hendrow/changes.h>

#include <foundation/error.h>
#include <foundation/json.h>

#include <cstdlib>
#include <sstream>

namespace wristmaps {

namespace {

platform::Error badLine(int line, const std::string &why) {
    return platform::Error::make("WristMapsErrorDomain", 1,
                                 "script line " + std::to_string(line) + ": " + why);
}

// Checks the shape alone: missing words stay empty, so emptiness tells how many there were. "error
// FLCServerDomain 5" passes and "error FLCServerDomain" does not; tag names and the code are not
// looked up.
bool knownExpectation(const std::string &expected) {
    std::istringstream words(expected);
    std::string kind, first, second, extra;
    words >> kind >> first >> second >> extra;
    if (kind == "none" || kind == "failed")
        return first.empty();
    if (kind == "reply")
        return !first.empty() && second.empty();
    if (kind == "error")
        return !first.empty() && !second.empty() && extra.empty();
    return false;
}

// The change a pins or history step sends, or why its JSON is none.
platform::Result<platform::Value> changeOf(const std::string &verb, const std::string &json) {
    auto value = platform::json::read(json);
    if (!value.ok())
        return value.error();
    if (verb == "history") {
        if (!value->isDictionary())
            return platform::Error::make("WristMapsErrorDomain", 1, "a history item is a dictionary");
        return HDWHistoryItemChange(*value);
    }
    const auto *list = value->asArray();
    if (!list)
        return platform::Error::make("WristMapsErrorDomain", 1, "pins are a list");
    std::vector<HDWPinStorage> pins;
    for (const auto &entry : *list) {
        if (!entry.isDictionary() || entry["identifier"].textOr().empty())
            return platform::Error::make("WristMapsErrorDomain", 1, "a pin wants an identifier");
        // A pin without an integer type gets type 1.
        pins.push_back(HDWPinStorage{entry["type"].asInt64().value_or(1), entry["identifier"].textOr(),
                                     entry["droppedPin"]});
    }
    return HDWPinsChange(pins);
}

} // namespace

platform::Result<std::vector<Step>> parseScript(std::string_view text) {
    std::vector<Step> steps;
    std::istringstream lines{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Counting \r as blank lets an empty line of a CRLF script be skipped like any other.
        // Skipped lines still advance number, so errors match what an editor shows.
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::istringstream words(line.substr(start));
        std::string verb;
        words >> verb;
        Step step;
        step.line = number;
        if (verb == "send" || verb == "send-compressed") {
            step.compressed = verb == "send-compressed";
            words >> step.name;
            std::string rest;
            std::getline(words, rest);
            // The last arrow splits the line, so the JSON may itself hold "=>" inside a string.
            const size_t arrow = rest.rfind("=>");
            if (step.name.empty() || arrow == std::string::npos)
                return badLine(number, "a send wants NAME JSON => EXPECTED");
            // The spaces around the JSON stay in: "ping {} => none" gives " {} ".
            step.json = rest.substr(0, arrow);
            // Skips the two characters of the arrow and the spaces after them. When nothing else
            // follows, the start is rest.size(), which gives an empty expectation that is refused
            // below; npos itself would make substr throw.
            step.expected = rest.substr(rest.find_first_not_of(' ', arrow + 2) == std::string::npos
                                            ? rest.size()
                                            : rest.find_first_not_of(' ', arrow + 2));
            // The answer is later compared as a whole string, so a trailing space or the \r of a
            // CRLF line would spoil the match.
            while (!step.expected.empty() && (step.expected.back() == ' ' || step.expected.back() == '\r'))
                step.expected.pop_back();
            if (!knownExpectation(step.expected))
                return badLine(number, "unknown expectation \"" + step.expected + "\"");
        } else if (verb == "wait") {
            step.kind = Step::Kind::Wait;
            long count = 0;
            // Read as signed so that "-1" is caught below instead of becoming a huge size_t. A
            // word that is no number leaves count at 0 and is refused as well.
            words >> count >> step.name;
            if (count <= 0 || step.name.empty())
                return badLine(number, "a wait wants COUNT MESSAGE_TYPE");
            step.count = static_cast<size_t>(count);
        } else if (verb == "sync") {
            step.kind = Step::Kind::Sync;
            words >> step.name;
            if (step.name != "marker" && step.name != "error" && step.name != "silence")
                return badLine(number, "sync is marker, error or silence");
        } else if (verb == "pins" || verb == "history") {
            step.kind = Step::Kind::WriteBack;
            step.name = verb;
            std::string json;
            std::getline(words, json);
            auto change = changeOf(verb, json);
            if (!change.ok())
                return badLine(number, change.error().localizedDescription());
            step.change = std::move(change).value();
        } else {
            return badLine(number, "unknown step \"" + verb + "\"");
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace wristmaps
