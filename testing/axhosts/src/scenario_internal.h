// What the scenario runner shares with the host fixtures' ops.
#pragma once

#include <AXHosts/scenario.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <map>
#include <string>

namespace axhosts {

platform::Error scenarioError(const std::string &why);
// Takes a "skeleton"-shaped step's variant into the run and builds the skeleton of the loaded bundles
// (without defining it).
void readSkeletonStep(ScenarioRun &run, const platform::Value &step);
// Reads the step's variant as readSkeletonStep does, adds `bases` for classes the step names no
// superclass for, and defines the skeleton in the run's runtime.
void defineSkeletonStep(ScenarioRun &run, const platform::Value &step,
                        const std::map<std::string, std::string> &bases);

// The host fixtures' ops (activity_ops.cpp, bridge_ops.cpp, wrist_ops.cpp, health_ops.cpp).
void registerActivityOps();
void registerBridgeOps();
void registerWristOps();
void registerHealthOps();

} // namespace axhosts
