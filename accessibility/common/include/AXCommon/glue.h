// The glue class and its validation pass, written once for every bundle.
//
// +accessibilityInitializeBundle runs the pass: once per process (a once-token per glue class) or on
// every call; then, inside the same once, what the bundle does after its main pass (late passes that
// its bundle-load handlers schedule). A pass hands the validation manager:
//   - validations: a block that answers YES and checks nothing itself;
//   - pre-validation: the target name, and as the variant says the override process name (the same
//     text) and debug build NO; it answers AXPerformValidationChecks();
//   - post-validation: none, or an empty one;
//   - installation: installSafeCategory with YES for each category, in the pass's order.
//
// Invariants: a late pass runs on the main queue its delay after each load report of its bundle
// name; it has no once-token, and installing again is idempotent per (category, class).
#pragma once

#include <AXCommon/bundle.h>

#include <functional>
#include <string>
#include <vector>

namespace axcommon {

struct ValidationPass {
    std::string validationName;
    std::vector<std::string> categories;
    bool setsOverrideProcessName = true;
    bool setsDebugBuild = true;
    bool emptyPostValidationHandler = false;
};

enum class Initialization { OncePerProcess, EveryCall };

void performValidationPass(const ValidationPass &pass);

// The body of +accessibilityInitializeBundle.
void initializeBundle(const std::string &glueClass, Initialization initialization, const ValidationPass &pass,
                      const std::function<void()> &afterMainPass = {});

// Adds a handler for the bundle name that schedules the pass `delaySeconds` later on the main queue.
void addLatePass(std::string bundleName, ValidationPass pass, double delaySeconds = 0.5);

struct GlueClass {
    GlueClass(std::string className, std::function<void()> initializer)
        : name(std::move(className)), initialize(std::move(initializer)) {}
    std::string name;
    std::function<void()> initialize;           // +accessibilityInitializeBundle
    bool answersAccessibilityBundles = true;    // +accessibilityBundles (nil)
    std::vector<axrt::MethodSpec> classMethods; // further class operations of the glue
};
bool registerGlueClass(GlueClass glue);

} // namespace axcommon
