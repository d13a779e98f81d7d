// Fuzz target for bundles against broken hosts. The first byte picks the bundle (the sample or one
// of the system's, each loaded as the module the build made); the rest pick, member by member of its
// skeleton, whether it is kept, dropped, given a variable of a wrong class or made to raise, and
// which classes arrive late. Then the pass runs, the late bundle loads, every object of the host is
// read through Panelry's accessibility answers and the inspector, and every override whose host
// method exists is called the way the host would call it. Nothing may escape: an exception other
// than the skeleton's own raise (passed on by an override that calls its host's raising method)
// aborts, as does any crash or sanitizer report.
#include <AXHosts/host_builder.h>
#include <AXHosts/inspector.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>
#include <axrt/kit.h>

#include <Panelry/accessibility.h>
#include <Panelry/driver.h>

#include <foundation/clock.h>
#include <foundation/error.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

using axrt::Value;

constexpr const char *kBundles[] = {"SampleAX",
                                    "Kelvora",
                                    "Fitness",
                                    "VitalynUI",
                                    "Ostrel",
                                    "Bridge",
                                    "Brazent",
                                    "Weather-Brazent-Extension",
                                    "Stocks-Brazent-Extension"};

struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

axhosts::SkeletonVariant variantFrom(Bytes &bytes, const axhosts::HostSkeleton &skeleton) {
    axhosts::SkeletonVariant variant;
    for (const std::string &member : skeleton.memberDeclarations()) {
        switch (bytes.next() % 4) {
        case 1:
            variant.dropped.insert(member);
            break;
        case 2:
            if (member.starts_with("ivar "))
                variant.retyped.insert(member);
            break;
        case 3:
            if (member.starts_with("method "))
                variant.raising.insert(member);
            break;
        default:
            break;
        }
    }
    uint8_t late = bytes.next();
    std::vector<std::string> classes = skeleton.classNames();
    for (size_t i = 0; i < classes.size() && i < 8; ++i)
        if (late & (1u << i))
            variant.late.insert(classes[i]);
    return variant;
}

// Reads everything Panelry asks of a view (each answer goes through the runtime).
void readView(const Panelry::View &v) {
    (void)v.isAccessibilityElement();
    (void)v.accessibilityLabel();
    (void)v.assignedAccessibilityLabel();
    (void)v.accessibilityValue();
    (void)v.accessibilityHint();
    (void)v.accessibilityTraits();
    (void)v.accessibilityFrame();
    (void)v.accessibilityActivationPoint();
    (void)v.accessibilityPath();
    (void)v.accessibilityElements();
    (void)v.accessibilityContainer();
    (void)v.accessibilityViewIsModal();
}

// Runs `step`; the skeleton's own raise may come out of it (a host method raised, and an override
// or the host's own code passed it on), anything else escaping is a fault.
template <typename Step> void allowingHostRaise(Step &&step) {
    try {
        step();
    } catch (const platform::Exception &e) {
        if (e.kind() != axhosts::kSkeletonRaise) {
            std::fprintf(stderr, "escaped: %s %s\n", e.kind().c_str(), e.reason().c_str());
            std::abort();
        }
    }
}

// Calls an override as its host would: only where the host has the method it stands for.
void callOverride(const Value &receiver, const axrt::Method &m) {
    const bool hostHasIt = m.replaced || (m.owner->superclass() &&
                                          m.owner->superclass()->lookup(axrt::Side::Instance, m.selector));
    if (!hostHasIt)
        return;
    std::vector<Value> args(static_cast<size_t>(m.selector->argumentCount));
    allowingHostRaise([&] { axrt::sendv(receiver, m.selector, args); });
}

void exercise(axhosts::HostBuilder &host, const axhosts::HostSkeleton &skeleton) {
    axrt::Runtime &runtime = host.runtime();
    std::vector<Value> objects;
    for (const std::string &name : skeleton.classNames()) {
        axrt::Class *cls = runtime.classNamed(name);
        if (!cls)
            continue;
        bool isView = cls->isSubclassOf(runtime.classNamed("UIView"));
        // A host class whose initialiser raises makes no object.
        allowingHostRaise([&] {
            objects.push_back(isView ? host.view(name, name, axrt::Rect::make(10, 10, 100, 40))
                                     : host.make(name, name));
        });
    }
    allowingHostRaise([&] { (void)axhosts::Inspector::dump(host.object("window")); });
    for (const Value &o : objects) {
        allowingHostRaise([&] { (void)axhosts::Inspector::line(o); });
        if (const Panelry::View *v = axrt::viewOf(o))
            allowingHostRaise([&] { readView(*v); });
        axrt::Class *cls = axrt::classOf(o);
        for (axrt::Class *c = cls; c; c = c->superclass())
            for (const auto &[selector, method] : c->ownMethods(axrt::Side::Instance))
                if (!method->installedBy.empty())
                    callOverride(o, *method);
    }
    allowingHostRaise([&] {
        for (Panelry::View *v : Panelry::accessibilityElementsUnder(host.window()))
            allowingHostRaise([&] { readView(*v); });
    });
    allowingHostRaise([&] { (void)Panelry::Driver().dump(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        platform::Clock::useVirtual(platform::Date{600000000});
        return true;
    }();
    (void)ready;
    axrt::Runtime::shared().reset();
    Panelry::Driver::resetAll();

    Bytes bytes{data, size};
    const char *bundle = kBundles[bytes.next() % std::size(kBundles)];
    auto loaded = axrt::loadAccessibilityBundle(bundle, axrt::Initialize::Later);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s: %s\n", bundle, loaded.error().description().c_str());
        std::abort();
    }
    auto skeleton = axhosts::HostSkeleton::fromRegisteredCategories();
    axhosts::SkeletonVariant variant = variantFrom(bytes, skeleton);
    {
        axhosts::HostBuilder host;
        skeleton.define(host.runtime(), variant);
        axrt::initializeAccessibilityBundle(*loaded);
        exercise(host, skeleton);
        host.runtime().loadHostBundle("SampleLateKit",
                                      [&](axrt::Runtime &r) { skeleton.defineLate(r, variant); });
        Panelry::Driver().advance(platform::seconds(0.5));
        exercise(host, skeleton);
    }
    Panelry::Driver::resetAll();
    return 0;
}
