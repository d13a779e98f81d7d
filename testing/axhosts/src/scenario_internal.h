// What the scenario runner shares with the host fixtures' ops.
#pragma once

#include <AXHosts/scenario.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <string>

namespace axhosts {

platform::Error scenarioError(const std::string &why);
// Takes a "skeleton"-shaped step's variant into the run and builds the skeleton of the loaded bundles
// (without defining it).
void readSkeletonStep(ScenarioRun &run, const platform::Value &step);
// Registers the ops of the host fixtures (host_ops.cpp).
void registerHostOps();

} // namespace axhosts
