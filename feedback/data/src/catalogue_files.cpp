// File requirements, file predicates and their conditions: the portal import.
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/json_values.h>

#include <PlumoraData/log.h>

#include "record_values.h"

#include <foundation/json.h>

using plr_detail::setFlag;
using plr_detail::setOptional;

// The JSON keys and the property names differ: "description" fills name, "plr_plugin" fills
// operationName and "regex" fills regularExpressionPattern. No identifier is set here, which is
// why a requirement made from a refused matcher stays without one after this call.
platform::Status PLRFileRequirement::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "name", PLRJSONText(json, "description"));
    setValue("operationName", platform::Value(PLRJSONStringOrEmpty(json.find("plr_plugin"))));
    setValue("velomarOperationName", platform::Value(PLRJSONStringOrEmpty(json.find("velomar_plr_plugin"))));
    setOptional(*this, "instructionsAsHTML", PLRJSONText(json, "instructions"));
    setOptional(*this, "regularExpressionPattern", PLRJSONText(json, "regex"));
    return {};
}

// Rebuilds both lists from the JSON: conditions first, then matchers, split by whether they carry
// an identifier. A failing import returns at once, so what was set before it stays set and
// "matchers" keeps its former objects.
platform::Status PLRFilePredicate::setPropertiesFromJSONObject(const platform::Value &json) {
    auto context = managedObjectContext();
    setFlag(*this, "alwaysRequired", PLRJSONBool(json, "is_always_required").value_or(false));
    const auto *conditions = PLRJSONArray(json, "file_predicate_conditions");
    // A missing list is imported as an empty one, so it goes through the same replacement below as
    // a list that is present.
    PLATFORM_TRY_ASSIGN(auto imported, importArray<PLRFilePredicateCondition>(
                                           conditions ? *conditions : platform::Value::array(), *context));
    setObjects("conditions", PLRAsObjects(imported));
    platform::Value matchers = platform::Value::array();
    // These point into json rather than copying it, so they may be used only while this call runs.
    std::vector<const platform::Value *> refused;
    // Each element wraps its matcher in a "file_matcher" object. An element without that object is
    // passed over and counts neither as a matcher nor as refused.
    if (const auto *wrapped = PLRJSONArray(json, "file_predicate_file_matchers"))
        for (const auto &element : *wrapped->asArray())
            if (const auto *matcher = PLRJSONObject(element, "file_matcher")) {
                if (PLRJSONIdentifier(*matcher))
                    matchers.append(*matcher);
                else
                    refused.push_back(matcher);
            }
    PLATFORM_TRY_ASSIGN(auto requirements, importArray<PLRFileRequirement>(matchers, *context));
    // The stand-ins of an earlier import go: they belong to no identifier to be found by again.
    for (const auto &old : PLRObjectsAs<PLRFileRequirement>(objects("matchers")))
        if (old->isRefused())
            context->deleteObject(old);
    // A matcher without an integer "id" cannot be stored as itself, yet its files are asked for: it
    // stays as a requirement without identifier, which the attachment rows show as failed.
    for (const platform::Value *matcher : refused) {
        // The object is inserted directly because importArray was given just the matchers that
        // have an identifier.
        auto standIn = std::static_pointer_cast<PLRFileRequirement>(
            context->insertNewObject(PLRFileRequirement::entityName()));
        PLATFORM_TRY(standIn->setPropertiesFromJSONObject(*matcher));
        const platform::Value *id = matcher->find("id");
        PLRLog::logError(PLR_CALLER("-[PLRFilePredicate setPropertiesFromJSONObject:]"),
                         "Refused file requirement \"%@\": its id %@ is not a number",
                         standIn->name().value_or(""),
                         id ? platform::json::write(*id).valueOr("?") : std::string("(none)"));
        requirements.push_back(std::move(standIn));
    }
    setObjects("matchers", PLRAsObjects(requirements));
    return {};
}

platform::Status PLRFilePredicateCondition::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "questiontat", PLRJSONText(json, "question_tat"));
    setOptional(*this, "questionvalue", PLRJSONText(json, "question_value"));
    return {};
}
