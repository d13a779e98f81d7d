// The power source's entry ("IOPMPowerSource"), present while the device has power-source facts; its
// properties are those facts, read on every look.
#include <registry/sources.h>

#include <Tessivo/power_source.h>

namespace registry {

namespace {

std::vector<EntrySpec> entries() {
    if (!Tessivo::powerSourceProperties())
        return {};
    EntrySpec spec;
    spec.className = Tessivo::kPowerSourceServiceClass;
    spec.superclasses = {"IOService"};
    spec.name = Tessivo::kPowerSourceServiceClass;
    spec.inDeviceTreePlane = false;
    spec.liveProperties = [] { return Tessivo::powerSourceProperties(); };
    return {spec};
}

const bool kRegistered =
    addSource(Source{"power-source", [] { return fileSignature(Tessivo::kPowerSourcePath); }, &entries});

} // namespace

} // namespace registry
