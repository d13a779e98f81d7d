// The extension host's start-up routine for view services: per host connection it makes the
// extension's principal view controller (registered by name), attaches the host to it with the
// connection's peer audit token, and delivers the host's calls to it on the main queue; the
// controller's calls to the host go back over the same connection.
//
// Wire (an [xpc] exported interface each way): the host calls "hostCall:arguments:" (operation
// text, arguments value) on the service; the service calls "serviceCall:arguments:" (one-way) or
// "serviceCall:arguments:completion:" (answered once the host ran the completion) on the host.
//
// Invariants: host calls run on the main queue in the order sent; a connection's controller lives
// until the connection ends; a program whose info dictionary lacks its names, names a class nobody
// registered, or cannot take its service ends with status 1 and a line on standard error.
#pragma once

#include <Panelry/remote_view_controller.h>
#include <xpc/interface.h>

#include <functional>
#include <memory>
#include <string>

using ModulorViewServiceFactory = std::function<std::shared_ptr<Panelry::RemoteViewService>()>;

bool ModulorRegisterViewServiceClass(const std::string &name, ModulorViewServiceFactory factory);
std::shared_ptr<Panelry::RemoteViewService> ModulorMakeViewService(const std::string &name);

// The interfaces of the two sides.
platform::xpc::InterfaceRef ModulorViewServiceInterface();
platform::xpc::InterfaceRef ModulorViewServiceHostInterface();

// Serves the view service `principalClass` under `identifier` on a listener of this process (the
// routine's work, without the program around it); each connection gets its own controller.
platform::Result<std::shared_ptr<platform::xpc::Listener>>
ModulorServeViewService(const std::string &identifier, const std::string &principalClass);

int ModulorViewServiceMain(int argc, char **argv);

#define MODULOR_VIEW_SERVICE_CLASS(Class)                                                                    \
    static const bool kModulorViewServiceRegistered_##Class =                                                \
        ModulorRegisterViewServiceClass(#Class, [] { return Class::make(); })
