// The host builder: a stand-in host application for accessibility bundles. It defines host classes
// (on the kit's classes), makes named objects (views on the screen of its window, labels, layers,
// images, plain objects) and registers host functions, so a test or a scenario builds in a few lines
// what a bundle's categories will find.
//
// Invariants: one builder per runtime at a time; its window is the key window, with a root
// controller whose view is the object named "root" (also "window" for the window). Objects are kept
// by name for the builder's life. Main thread.
#pragma once

#include <axrt/kit.h>
#include <axrt/runtime.h>

#include <Panelry/application.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace axhosts {

class HostBuilder {
public:
    explicit HostBuilder(axrt::Runtime &runtime = axrt::Runtime::shared());
    ~HostBuilder();
    HostBuilder(const HostBuilder &) = delete;
    HostBuilder &operator=(const HostBuilder &) = delete;

    axrt::Runtime &runtime() { return runtime_; }

    // A host class (see axrt::ClassBuilder for its members).
    axrt::ClassBuilder defineClass(std::string name, std::string_view superclass);
    void defineFunction(std::string name, axrt::HostFunction function);

    // An object of a class (through +new; for views +alloc and -initWithFrame:), kept by name; a
    // view goes under `parent` (a named view; "root" by default, "" for none).
    axrt::Value make(const std::string &name, std::string_view className);
    axrt::Value view(const std::string &name, std::string_view className, axrt::Rect frame,
                     const std::string &parent = "root");
    axrt::Value label(const std::string &name, const std::string &text, axrt::Rect frame,
                      const std::string &parent = "root");
    void keep(const std::string &name, axrt::Value object);
    // A named object, or nil.
    axrt::Value object(const std::string &name) const;
    bool has(const std::string &name) const { return objects_.count(name) > 0; }

    Panelry::Window &window() { return *window_; }
    Panelry::ViewController &rootController() { return *root_; }

private:
    axrt::Runtime &runtime_;
    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<Panelry::ViewController> root_;
    std::map<std::string, axrt::Value> objects_;
};

} // namespace axhosts
