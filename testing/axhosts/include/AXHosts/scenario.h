// Scenarios: a host, bundles and what happens to them, written as JSON and run step by step, with
// what the steps print (pass reports as they finish, inspector dumps, posts, answers).
//
//   {"steps": [{"do": "<op>", ...}, ...]}
//
// Ops (more may be registered by the host fixtures of each bundle):
//   "classes"        {"classes": [class...]}: host classes; a class is {"name", "superclass",
//                    "ivars": [[name, type]...], "protocols": [...], "methods": [method...],
//                    "classMethods": [method...]}; a method is {"selector", "types"} and one of
//                    "returns": value, "returnsIvar": name, "setsIvar": name, "raises": reason
//                    (none: it answers nil)
//   "protocols"      {"protocols": [{"name", "required": [...], "optional": [...]}]}
//   "functions"      {"functions": {name: value}}: host functions that answer a value
//   "skeleton"       {"drop", "retype", "raising", "late": [...], "superclasses": {...}}: the host
//                    built from the loaded bundles' declarations (see HostSkeleton)
//   "initialize"     sends +accessibilityInitializeBundle to each bundle's glue class, in order
//   "make"           {"name", "class", "frame"?, "parent"?, "text"?, "ivars": {...}}
//   "set"            {"object", "ivar" or "key", "value"}
//   "send"           {"to", "selector", "args": [...], "as"?}: prints the answer (kept by the name
//                    "as" when given)
//   "loadHostBundle" {"bundle", "classes": [class...], "skeletonLate": bool}
//   "wait"           {"seconds"}: main-queue work runs while that much time passes (on a followed
//                    clock, "ax-host: waiting <s> s" goes to the progress stream first)
//   "dump"           {"root"}: the inspector's dump under a named object
//   "posts"          Panelry's accessibility posts so far
//   "print"          {"text"}
// Host ops (the host fixtures', see host_ops.cpp):
//   "activityHost"   {"drop", ... as "skeleton"}: the activity application (ActivityHost) over the
//                    loaded bundles' skeleton
//   "monthWeek"      {"days": ["yyyy-MM-dd"...]}: the month chain with a week of those day cells
//   "fillWeek"       {"start": "yyyy-MM-dd", "summaries": [[move, exercise, stand, "yyyy-MM-dd"]...]}:
//                    the palette fills the week's rings from those day summaries
//   "weekdayHeader"  {"highlight": "yyyy-MM-dd"}: the palette's weekday header
//   "bridgeHost"     {"layoutEditor": bool, ... as "skeleton"}: the companion application
//   "layoutSettings" loads the layout editor's bundle "TrunselLayoutSettings"
//   "wristAttributes" {"material", "size", "edition"}: the paired device's attributes
//   "weatherHost"    {"celsius": bool, ... as "skeleton"}; "weatherCity" {"tenDayRows", "timeDigit",
//                    "forecastsFrom", "forecasts"}: the city screen ("controller", "city", ...)
//   "stocksHost"     {"marketCapLabel": bool, ... as "skeleton"}; "stocksScreens" {"stocks":
//                    [{"label", "ivars"}...]}: the screens ("list", "glance", "info", "graph", ...)
//   "wristRecord"    {"object"}: the wrist framework's record of an interface object and its tree
//   "regions"        {"object"}: the image regions an object lists as its elements (label, frame)
//   "healthHost"     {... as "skeleton"}; "medicalCell" {"name", "class"}: the health-data
//                    framework's medical ID cells (HealthCellsHost), under "root"
//   "assistantHost"  {... as "skeleton"}; "assistantView" {"name", "locked"}: the voice assistant's
//                    view and its parts (AssistantHost)
// Days are midnight in the device's zone (TZ).
// Values: JSON strings, numbers, booleans and null as they are; {"object": name}, {"class": name},
// {"rect": [x, y, w, h]}, {"point": [x, y]}, {"size": [w, h]}, {"date": seconds since 2001},
// {"array": [...]}, {"dictionary": {...}}.
//
// Invariants: a step that names an unknown op, object or class fails the run with an Error naming
// the step; nothing a bundle or host raises escapes a step (it fails the step).
#pragma once

#include <AXHosts/host_builder.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace axhosts {

// How a scenario's waits pass time: its own virtual clock, moved by the run, or a clock another
// process moves (a test's shared clock page), which the run waits on.
enum class ScenarioClock { Owned, Followed };

struct ScenarioRun {
    HostBuilder &host;
    std::ostream &out;      // what the steps print
    std::ostream &progress; // notes for whoever drives a followed clock
    ScenarioClock clock;
    std::vector<axrt::LoadedBundle> bundles;
    SkeletonVariant variant;
    std::optional<HostSkeleton> skeleton;
    // What host ops made for later steps, by op family ("activity", ...).
    std::map<std::string, std::shared_ptr<void>> fixtures;

    axrt::Value value(const platform::Value &json) const;
    // A named object, or an Error naming it.
    platform::Result<axrt::Value> object(const platform::Value &name) const;
};

using ScenarioOp = std::function<platform::Status(ScenarioRun &run, const platform::Value &step)>;
void registerScenarioOp(std::string name, ScenarioOp op);

// Loads the bundles (without initialising them) and runs the scenario's steps. Each pass report is
// printed as it finishes, after "at <t> s: " (the time since the run began).
platform::Status runScenario(const platform::Value &scenario, const std::vector<std::string> &bundles,
                             ScenarioClock clock, std::ostream &out, std::ostream &progress);
platform::Status runScenarioFile(const std::string &hostPath, const std::vector<std::string> &bundles,
                                 ScenarioClock clock, std::ostream &out, std::ostream &progress);

// Defines a class from its JSON form (the "classes" op's).
platform::Status defineScenarioClass(axrt::Runtime &runtime, const platform::Value &cls,
                                     const ScenarioRun &run);

} // namespace axhosts
