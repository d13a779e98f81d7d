// PLRAnswer: import, values and the question found by identifier.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/json_values.h>

#include "record_values.h"

using plr_detail::setFlag;
using plr_detail::setOptional;

// Imports an answer from portal JSON, exposes its values and tells the owning response when they
// change. The import and setAnswerValue() both store through setValues(), which does the
// notifying, so a direct write to "values" would bypass it. The question is not held as an object:
// question() looks it up by identifier in the context at each call.
platform::Status PLRAnswer::setPropertiesFromJSONObject(const platform::Value &json) {
    auto id = PLRJSONIdentifier(json);
    auto questionID = PLRJSONInteger(json, "question_id");
    std::optional<platform::Value> values;
    // Nulls are dropped: [null, "a"] is kept as ["a"] and [null] as an empty array, while a
    // missing array leaves no values. answerValue() gives none in both of the last two cases.
    if (const auto *array = PLRJSONArray(json, "values")) {
        platform::Value::Array kept;
        for (const auto &v : *array->asArray())
            if (!v.isNull())
                kept.push_back(v);
        values = platform::Value(std::move(kept));
    }
    bool optedOut = PLRJSONBool(json, "ignore_required").value_or(false);
    setID(id);
    setOptional(*this, "questionID", questionID);
    setValues(std::move(values));
    setOptedOut(optedOut);
    setFlag(*this, "resolved", false);
    return {};
}

std::optional<platform::Value::Array> PLRAnswer::values() const {
    auto v = value("values");
    if (!v || !v->isArray())
        return std::nullopt;
    return *v->asArray();
}

std::optional<platform::Value> PLRAnswer::answerValue() const {
    auto v = values();
    if (!v || v->empty())
        return std::nullopt;
    return v->front();
}

namespace {
constexpr const char *kRoleAnswerKeys[] = {"titleAnswer", "problemDescriptionAnswer", "issueTypeAnswer",
                                           "issueAreaAnswer"};
} // namespace

// The response's derived keys follow "<role>Answer.value": the store reduces a dependent key path to
// its first step, so the answer relays its own value changes to its response.
void PLRAnswer::setValues(std::optional<platform::Value> values) {
    auto response = formResponse();
    // The answer does not check which role it plays, so all four keys are announced. Each will
    // call needs its did call after the store, on the same response.
    if (response)
        for (const char *key : kRoleAnswerKeys)
            response->willChangeValueForKey(key);
    setValue("values", std::move(values));
    if (response)
        for (const char *key : kRoleAnswerKeys)
            response->didChangeValueForKey(key);
}

void PLRAnswer::setAnswerValue(const platform::Value &value) {
    // A single value is wrapped, so 5 is stored as [5]. Nulls are not filtered here as they are in
    // the import.
    setValues(value.isArray() ? value : platform::Value::array({value}));
}

void PLRAnswer::setOptedOut(bool optedOut) { setFlag(*this, "optedOut", optedOut); }

std::shared_ptr<PLRFormResponse> PLRAnswer::formResponse() const {
    return std::dynamic_pointer_cast<PLRFormResponse>(object("formResponse"));
}

std::shared_ptr<PLRQuestion> PLRAnswer::question() const {
    auto context = managedObjectContext();
    auto id = questionID();
    if (!context || !id)
        return nullptr;
    auto found = PLRConvenience::findFeedbackObjectWithEntityName(*context, "Question", *id);
    // A failed lookup and a missing question both come back as null.
    return found.ok() ? std::dynamic_pointer_cast<PLRQuestion>(*found) : nullptr;
}

platform::Value PLRAnswer::valueForKey(const std::string &key) const {
    // "value" is computed rather than stored, so it is answered here for key paths that end in it.
    if (key == "value")
        return answerValue().value_or(platform::Value::null());
    return ManagedObject::valueForKey(key);
}
