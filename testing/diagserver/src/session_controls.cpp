// The session route's identifiers (one per open phone session, or one per call) and the session
// calls as text for tools and demos.
#include "state.h"

namespace testing_diagserver {

// The caller holds the mutex. Scripted identifiers are used up first and generated ones follow:
// with "a" scripted and one identifier per call, the first call gets "a" and the next gets a
// numbered "session-" name.
std::string DiagserverStandin::State::sessionIdentifierFor(const std::string &phone) {
    auto next = [this] {
        if (sessionIdentifiers.empty())
            return "session-" + std::to_string(++generatedSessions);
        std::string id = sessionIdentifiers.front();
        sessionIdentifiers.pop_front();
        return id;
    };
    if (sessionPerCall)
        return next();
    // The reference points into the map, so the identifier stays with the phone until
    // closeSession() erases it.
    auto &open = openSessions[phone];
    if (open.empty())
        open = next();
    return open;
}

void DiagserverStandin::setSessionPerCall(bool perCall) {
    std::lock_guard lock(state_->mutex);
    state_->sessionPerCall = perCall;
}

std::vector<std::string> DiagserverStandin::sessionCallLines() const {
    std::vector<std::string> lines;
    // sessionCalls() locks and returns a copy, so the text is built without holding the mutex.
    for (const auto &call : sessionCalls()) {
        lines.push_back("session " + call.sessionId.value_or("(none)"));
        for (const auto &row : call.rows) {
            std::string line = "  row " + row.serial.value_or("?") + " platform " +
                               row.row["platform"].textOr() + " appVersion " + row.row["appVersion"].textOr();
            if (row.row["primaryDevice"].asBool().value_or(false))
                line += " primaryDevice";
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace testing_diagserver
