// The health-data and voice-assistant hosts' scenario ops: the medical ID cells and the assistant's
// view built over the loaded bundles' skeleton, each object kept by name for later steps.
#include "scenario_internal.h"

#include <AXHosts/health_host.h>

namespace axhosts {

namespace {

// The host a "<family>Host" step made, or an Error naming the step it needs.
template <typename Host> platform::Result<Host *> madeHost(ScenarioRun &run, const std::string &family) {
    auto found = run.fixtures.find(family);
    if (found == run.fixtures.end())
        return scenarioError("no " + family + " host (a \"" + family + "Host\" step comes first)");
    return static_cast<Host *>(found->second.get());
}

template <typename Host>
platform::Status hostOp(ScenarioRun &run, const platform::Value &step, const std::string &family) {
    readSkeletonStep(run, step);
    run.fixtures[family] = std::make_shared<Host>(run.host, *run.skeleton, run.variant);
    return {};
}

// {"name", "class"}: a medical ID cell, made as the host makes its cells, under "root".
platform::Status medicalCellOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(HealthCellsHost * host, madeHost<HealthCellsHost>(run, "health"));
    host->cell(step["name"].textOr(), step["class"].textOr());
    return {};
}

// {"name", "locked"}: the assistant's view with its parts ("<name>_helpButton",
// "<name>_reportBugButton", ..., "<name>.content", and "<name>._lockView" when locked).
platform::Status assistantViewOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(AssistantHost * host, madeHost<AssistantHost>(run, "assistant"));
    host->assistantView(step["name"].textOr(), step["locked"].asBool().value_or(false));
    return {};
}

} // namespace

void registerHealthOps() {
    registerScenarioOp("healthHost", [](ScenarioRun &run, const platform::Value &step) {
        return hostOp<HealthCellsHost>(run, step, "health");
    });
    registerScenarioOp("medicalCell", &medicalCellOp);
    registerScenarioOp("assistantHost", [](ScenarioRun &run, const platform::Value &step) {
        return hostOp<AssistantHost>(run, step, "assistant");
    });
    registerScenarioOp("assistantView", &assistantViewOp);
}

} // namespace axhosts
