/*
 * Turns a JSON value into a Script, or into the first error met, so a caller never gets a partly
 * checked script. parseScript reads the services, the record path, the rules and the unsolicited
 * payloads in that order. Rule answers and unsolicited payloads share one shape and both go
 * through parseAnswer, whose flag adds the checks that only the latter need. No service is opened
 * and no file is touched here.
 */
#include "script.h"

#include <foundation/base64.h>

namespace wrist {

using namespace platform;

namespace {

Error scriptError(const std::string &text) {
    return Error::make(kGeneralErrorDomain, 1, "wrist peer script: " + text);
}

// A rule's answer goes out on the service its payload came in on, so it needs no name. An
// unsolicited payload has no such source and must name its service.
Result<Answer> parseAnswer(const Value &v, bool unsolicited) {
    Answer a;
    // Returns before the other checks and leaves the kind empty. State::schedule drops such an
    // answer before anything looks at its kind.
    if (v.textOr() == "never") {
        a.never = true;
        return a;
    }
    if (!v.isDictionary())
        return scriptError("an answer is a dictionary or \"never\"");
    a.kind = v["kind"].textOr("message");
    if (a.kind != "message" && a.kind != "data" && a.kind != "file")
        return scriptError("an answer of unknown kind \"" + a.kind + "\"");
    if (const Value *body = v.find("body")) {
        if (!body->isDictionary())
            return scriptError("a body is a dictionary");
        a.body = *body;
    }
    if (const auto *echo = v["echo"].asArray())
        for (const auto &key : *echo)
            a.echo.push_back(key.textOr());
    if (a.kind == "data") {
        auto data = base64Decode(v["base64"].textOr());
        if (!data)
            return scriptError("data answers give their bytes as \"base64\"");
        a.data = *data;
    }
    // Only the form of the path is checked: "log.txt" is refused and "/var/mobile/log.txt" passes,
    // whether or not the file exists yet. The file is first needed when the answer is sent.
    if (a.kind == "file") {
        a.path = v["path"].textOr();
        if (a.path.empty() || a.path[0] != '/')
            return scriptError("a file answer names its file by device path");
    }
    if (const Value *metadata = v.find("metadata"); metadata && metadata->isDictionary())
        a.metadata = *metadata;
    a.reply = v["reply"].asBool().value_or(false);
    a.after = v["after"].asDouble().value_or(0);
    if (a.after < 0)
        return scriptError("a delay is not negative");
    a.priority = static_cast<int>(v["priority"].asInt64().value_or(300));
    if (a.priority != 100 && a.priority != 200 && a.priority != 300)
        return scriptError("a priority is 100, 200 or 300");
    if (unsolicited) {
        a.service = v["service"].textOr();
        if (a.service.empty())
            return scriptError("an unsolicited payload names its service");
        if (a.reply)
            return scriptError("an unsolicited payload answers nothing");
    }
    return a;
}

} // namespace

Result<Script> parseScript(const Value &v) {
    if (!v.isDictionary())
        return scriptError("the script is a dictionary");
    Script s;
    // Empty names are dropped, so a list holding only "" fails the check below just as an absent
    // list does.
    if (const auto *services = v["services"].asArray())
        for (const auto &service : *services)
            if (!service.textOr().empty())
                s.services.push_back(service.textOr());
    if (s.services.empty())
        return scriptError("no services");
    if (const Value *record = v.find("record")) {
        s.record = record->textOr();
        if (s.record.empty() || s.record[0] != '/')
            return scriptError("the record is a device path");
    }
    if (const auto *rules = v["rules"].asArray())
        for (const auto &r : *rules) {
            Rule rule;
            // A part left out stays unset and restricts nothing, so a rule with an empty match
            // takes every payload that reaches it. Such a rule belongs last.
            const Value &match = r["match"];
            if (const std::string *service = match["service"].asText())
                rule.service = *service;
            if (const std::string *kind = match["kind"].asText())
                rule.kind = *kind;
            if (const auto *keys = match["keys"].asDictionary())
                rule.keys = *keys;
            if (!r.contains("answer"))
                return scriptError("a rule without an answer");
            // An error in one answer ends the parse and discards the rules already read.
            PLATFORM_TRY_ASSIGN(rule.answer, parseAnswer(r["answer"], false));
            s.rules.push_back(std::move(rule));
        }
    if (const auto *unsolicited = v["unsolicited"].asArray())
        for (const auto &u : *unsolicited) {
            PLATFORM_TRY_ASSIGN(Answer a, parseAnswer(u, true));
            if (a.never)
                return scriptError("an unsolicited payload that never goes");
            s.unsolicited.push_back(std::move(a));
        }
    return s;
}

} // namespace wrist
