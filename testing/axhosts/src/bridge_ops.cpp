// The companion application's scenario ops: its host and the layout editor's bundle load.
#include "scenario_internal.h"

#include <AXHosts/bridge_host.h>

namespace axhosts {

namespace {

// Runs the companion application's scenario steps: one builds the host, one brings in the layout
// editor's classes as a host bundle load, and one sets the wrist attributes. The first leaves its
// skeleton and variant in the run, and the editor step uses that same pair to define the late
// classes. "bridgeHost" therefore has to precede the other two.
platform::Status bridgeHostOp(ScenarioRun &run, const platform::Value &step) {
    std::map<std::string, std::string> bases = bridge::bridgeBases();
    SkeletonVariant editor;
    if (step["layoutEditor"].asBool().value_or(false))
        bridge::addLayoutEditorVariant(editor);
    bases.insert(editor.superclasses.begin(), editor.superclasses.end());
    readSkeletonStep(run, step);
    // Merged after readSkeletonStep, so the step's own late classes stay and the editor's join
    // them. The bases use emplace, so a superclass already in the run's variant is kept. Both must
    // be in place before define reads the variant.
    run.variant.late.insert(editor.late.begin(), editor.late.end());
    for (const auto &[cls, base] : bases)
        run.variant.superclasses.emplace(cls, base);
    run.skeleton->define(run.host.runtime(), run.variant);
    bridge::addBridgeMembers(run.host.runtime());
    return {};
}

// What the editor's bundle brings: its icon classes, then the skeleton's late ones over them.
platform::Status layoutSettingsOp(ScenarioRun &run, const platform::Value &) {
    if (!run.skeleton)
        return scenarioError("no companion host (a \"bridgeHost\" step comes first)");
    run.host.runtime().loadHostBundle("TrunselLayoutSettings", [&](axrt::Runtime &runtime) {
        bridge::defineLayoutIconClasses(runtime);
        // Uses the variant the host was defined with, so members it drops or retypes are treated
        // the same way in the late classes.
        run.skeleton->defineLate(runtime, run.variant);
        bridge::addLayoutEditorMembers(runtime);
    });
    run.out << "loaded host bundle TrunselLayoutSettings\n";
    return {};
}

platform::Status wristAttributesOp(ScenarioRun &, const platform::Value &step) {
    // A missing or non-integer "edition" becomes 0.
    bridge::setWristAttributes(step["material"].textOr(), step["size"].textOr(),
                               static_cast<int>(step["edition"].asInt64().value_or(0)));
    return {};
}

} // namespace

void registerBridgeOps() {
    registerScenarioOp("bridgeHost", &bridgeHostOp);
    registerScenarioOp("layoutSettings", &layoutSettingsOp);
    registerScenarioOp("wristAttributes", &wristAttributesOp);
}

} // namespace axhosts
