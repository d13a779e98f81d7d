// The host builder.
#include <AXHosts/host_builder.h>

#include <Panelry/driver.h>

#include <foundation/error.h>

namespace axhosts {

using axrt::Value;

// Sets up a window with a root view and makes named runtime objects for tests. The constructor
// shows the window and pumps the driver, then registers "window" and "root" so that both can serve
// as parents from the start. Objects made later go through keep into one name table, from which
// object() and the parent lookup read.
HostBuilder::HostBuilder(axrt::Runtime &runtime) : runtime_(runtime) {
    window_ = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
    root_ = std::make_shared<Panelry::ViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    Panelry::Driver().pump();
    objects_["window"] = axrt::objectFor(window_);
    objects_["root"] = axrt::objectFor(root_->view());
}

// Drops the builder's references to the named objects before taking the window apart.
HostBuilder::~HostBuilder() {
    objects_.clear();
    window_->setRootViewController(nullptr);
    window_->removeFromSuperview();
}

axrt::ClassBuilder HostBuilder::defineClass(std::string name, std::string_view superclass) {
    return runtime_.defineClass(std::move(name), superclass);
}

void HostBuilder::defineFunction(std::string name, axrt::HostFunction function) {
    runtime_.registerFunction(std::move(name), std::move(function));
}

// Makes the object with "new" and adds it to no view, unlike view().
Value HostBuilder::make(const std::string &name, std::string_view className) {
    axrt::Class *cls = runtime_.classNamed(className);
    if (!cls)
        platform::raise(platform::kInvalidArgumentException,
                        "host builder: no class " + std::string(className));
    Value object = axrt::send(Value(cls), "new");
    keep(name, object);
    return object;
}

// Both checks come before alloc, so a wrong class raises with its name instead of receiving
// initWithFrame:.
Value HostBuilder::view(const std::string &name, std::string_view className, axrt::Rect frame,
                        const std::string &parent) {
    axrt::Class *cls = runtime_.classNamed(className);
    if (!cls)
        platform::raise(platform::kInvalidArgumentException,
                        "host builder: no class " + std::string(className));
    if (!cls->isSubclassOf(runtime_.classNamed("UIView")))
        platform::raise(platform::kInvalidArgumentException,
                        "host builder: " + std::string(className) + " makes no view");
    Value v = axrt::send(axrt::send(Value(cls), "alloc"), "initWithFrame:", frame);
    // An empty parent leaves the view detached, so a walk from the window does not reach it by
    // subviews.
    if (!parent.empty())
        axrt::send(object(parent), "addSubview:", v);
    keep(name, v);
    return v;
}

Value HostBuilder::label(const std::string &name, const std::string &text, axrt::Rect frame,
                         const std::string &parent) {
    Value l = view(name, "UILabel", frame, parent);
    axrt::send(l, "setText:", text);
    return l;
}

// A repeated name replaces the entry, but an earlier view stays in its superview.
void HostBuilder::keep(const std::string &name, Value object) { objects_[name] = std::move(object); }

// An unknown name gives an empty Value, not an error.
Value HostBuilder::object(const std::string &name) const {
    auto it = objects_.find(name);
    return it == objects_.end() ? Value() : it->second;
}

} // namespace axhosts
