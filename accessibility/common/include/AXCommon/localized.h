// Localised strings of a bundle: the table of the bundle that holds the glue class.
//
// Invariants: no bundle for the glue class gives nil; otherwise the key's text from the table, with
// "" as default so that a key the table lacks reads as the key itself. A bundle kept in a static is
// kept from the first successful lookup on (a runtime reset, in tests, forgets it).
#pragma once

#include <AXCommon/bundle.h>

#include <axrt/value.h>

#include <foundation/bundle.h>

#include <memory>
#include <string>
#include <string_view>

namespace axcommon {

enum class BundleLookup { EveryCall, KeptInStatic };

// The bundle folder of a glue class, as the loader recorded it.
std::shared_ptr<platform::Bundle> bundleForGlueClass(std::string_view glueClass);

axrt::Value localizedString(std::string_view glueClass, const axrt::Value &key, std::string_view table,
                            BundleLookup lookup);

} // namespace axcommon

// Defines the bundle's exported lookup: extern "C" axrt::Value name(const axrt::Value &key).
#define AX_DEFINE_LOCALIZED_STRING_FUNCTION(functionName, glueClass, table, lookup)                          \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpragmas\"")                           \
        _Pragma("GCC diagnostic ignored \"-Wreturn-type-c-linkage\"") extern "C" AX_EXPORT axrt::Value       \
        functionName(const axrt::Value &key) {                                                               \
        return ::axcommon::localizedString(glueClass, key, table, lookup);                                   \
    }                                                                                                        \
    _Pragma("GCC diagnostic pop")

// Declares a bundle's exported lookup for its other files: extern "C" axrt::Value name(const axrt::Value &).
#define AX_DECLARE_LOCALIZED_STRING_FUNCTION(functionName)                                                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpragmas\"")                           \
        _Pragma("GCC diagnostic ignored \"-Wreturn-type-c-linkage\"") extern "C" AX_EXPORT axrt::Value       \
        functionName(const axrt::Value &key);                                                                \
    _Pragma("GCC diagnostic pop")
