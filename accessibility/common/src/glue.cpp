// The glue class and the validation pass.
#include <AXCommon/glue.h>

#include <axrt/monitor.h>
#include <axrt/services.h>

namespace axcommon {

// Runs a bundle's validation passes and gives the runtime the glue class that starts them. The
// class method accessibilityInitializeBundle calls the bundle's own initialize function, which
// goes through initializeBundle to performValidationPass. A late pass takes the same path, but
// waits for a host bundle to load and then for a delay.
void performValidationPass(const ValidationPass &pass) {
    // Stays an empty function unless the pass asks for a handler, so the manager can tell no
    // handler from one that does nothing.
    axrt::ValidationManager::PostValidationHandler post;
    if (pass.emptyPostValidationHandler)
        post = [](axrt::ValidationManager &) {};
    axrt::ValidationManager::sharedInstance().performValidations(
        [] { return true; },
        [&pass](axrt::ValidationManager &m) {
            m.setValidationTargetName(pass.validationName);
            if (pass.setsOverrideProcessName)
                m.setOverrideProcessName(pass.validationName);
            if (pass.setsDebugBuild)
                m.setDebugBuild(false);
            // A NO here does not stop the installation: categories whose target class exists still
            // go in.
            return axrt::AXPerformValidationChecks();
        },
        post,
        [&pass](axrt::ValidationManager &m) {
            for (const auto &category : pass.categories)
                m.installSafeCategory(category, true);
        });
}

void initializeBundle(const std::string &glueClass, Initialization initialization, const ValidationPass &pass,
                      const std::function<void()> &afterMainPass) {
    // The token lives in the runtime, so a test's reset starts a fresh process's state.
    if (initialization == Initialization::OncePerProcess &&
        !axrt::Runtime::shared().firstTime("initialize:" + glueClass))
        return;
    // Under OncePerProcess only the first call for a glue class gets here, so afterMainPass also
    // runs once and cannot add its late handler twice.
    performValidationPass(pass);
    if (afterMainPass)
        afterMainPass();
}

void addLatePass(std::string bundleName, ValidationPass pass, double delaySeconds) {
    axrt::BinaryMonitor::sharedInstance().addHandlerForBundleName(
        std::move(bundleName), [pass = std::move(pass), delaySeconds] {
            // Copies the pass into the delayed block, because the handler keeps its own for the
            // next load of the same host bundle.
            axrt::AXPerformBlockOnMainThreadAfterDelay(delaySeconds, [pass] { performValidationPass(pass); });
        });
}

bool registerGlueClass(GlueClass glue) {
    return registerWithRuntime([glue = std::move(glue)](axrt::Runtime &r) {
        axrt::ClassBuilder cls = r.defineClass(glue.name, "QOBObject");
        auto initialize = glue.initialize;
        cls.classMethod("accessibilityInitializeBundle", "v", [initialize](const axrt::Call &) {
            if (initialize)
                initialize();
            return axrt::Value();
        });
        if (glue.answersAccessibilityBundles)
            cls.classMethod("accessibilityBundles", "@", [](const axrt::Call &) { return axrt::Value(); });
        for (const auto &m : glue.classMethods)
            cls.cls()->addMethod(axrt::Side::Class, m.selector, m.types, m.imp);
    });
}

} // namespace axcommon
