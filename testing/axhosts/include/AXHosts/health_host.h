// The health-data framework's medical ID cells as VitalynUI finds them: the classes of its
// declarations (from its skeleton, whole or broken) and what they do without declaring it: cells
// made by initWithStyle:reuseIdentifier:, and an editable multi-line cell whose setters fill its
// labels and hide the placeholder once it has a value.
//
// Invariants: the extra members are added before the bundle installs (so its overrides wrap them)
// and only to classes the skeleton defined.
#pragma once

#include <AXHosts/host_builder.h>
#include <AXHosts/skeleton.h>

#include <axrt/value.h>

#include <string>

namespace axhosts {

class HealthCellsHost {
public:
    HealthCellsHost(HostBuilder &host, const HostSkeleton &skeleton, const SkeletonVariant &broken = {});
    // A cell of the class made as the host makes its cells, kept by name, under "root".
    axrt::Value cell(const std::string &name, const std::string &className);

private:
    HostBuilder &host_;
};

// The voice assistant's view as Ostrel finds it: its skeleton plus what Ostrel reads undeclared:
// the "_lockView" shown over it and the host's own testing children ("_hostTestingChildren").
class AssistantHost {
public:
    AssistantHost(HostBuilder &host, const HostSkeleton &skeleton, const SkeletonVariant &broken = {});
    // The view with its help button, status view, report button and route button (a name each,
    // under `name`), and its content view; with a lock view when `locked`.
    axrt::Value assistantView(const std::string &name, bool locked);

private:
    HostBuilder &host_;
};

} // namespace axhosts
