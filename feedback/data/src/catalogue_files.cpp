// File requirements, file predicates and their conditions: the portal import.
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/json_values.h>

#include "record_values.h"

using plr_detail::setFlag;
using plr_detail::setOptional;

platform::Status PLRFileRequirement::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "name", PLRJSONText(json, "description"));
    setValue("operationName", platform::Value(PLRJSONStringOrEmpty(json.find("plr_plugin"))));
    setValue("velomarOperationName", platform::Value(PLRJSONStringOrEmpty(json.find("velomar_plr_plugin"))));
    setOptional(*this, "instructionsAsHTML", PLRJSONText(json, "instructions"));
    setOptional(*this, "regularExpressionPattern", PLRJSONText(json, "regex"));
    return {};
}

platform::Status PLRFilePredicate::setPropertiesFromJSONObject(const platform::Value &json) {
    auto context = managedObjectContext();
    setFlag(*this, "alwaysRequired", PLRJSONBool(json, "is_always_required").value_or(false));
    const auto *conditions = PLRJSONArray(json, "file_predicate_conditions");
    PLATFORM_TRY_ASSIGN(auto imported, importArray<PLRFilePredicateCondition>(
                                           conditions ? *conditions : platform::Value::array(), *context));
    setObjects("conditions", PLRAsObjects(imported));
    platform::Value matchers = platform::Value::array();
    if (const auto *wrapped = PLRJSONArray(json, "file_predicate_file_matchers"))
        for (const auto &element : *wrapped->asArray())
            if (const auto *matcher = PLRJSONObject(element, "file_matcher"))
                matchers.append(*matcher);
    PLATFORM_TRY_ASSIGN(auto requirements, importArray<PLRFileRequirement>(matchers, *context));
    setObjects("matchers", PLRAsObjects(requirements));
    return {};
}

platform::Status PLRFilePredicateCondition::setPropertiesFromJSONObject(const platform::Value &json) {
    setOptional(*this, "questiontat", PLRJSONText(json, "question_tat"));
    setOptional(*this, "questionvalue", PLRJSONText(json, "question_value"));
    return {};
}
