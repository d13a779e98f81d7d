/*
 * Opens the connection to the service, sends the host's calls over it and logs what the service
 * calls back. The handlers pass each operation name to record, which stores and prints it and
 * wakes waitFor. Handlers and waiting callers share the list of operations under its mutex.
 */
#include "host_connection.h"

#include <Modulor/view_service_main.h>
#include <xpc/connection.h>

#include <algorithm>
#include <cstdio>

namespace brindlecap_host {

HostConnection::HostConnection(const std::string &service) {
    auto host = platform::xpc::ExportedObject::make(ModulorViewServiceHostInterface());
    host->on("serviceCall:arguments:", [received = received_](const platform::xpc::Invocation &call) {
        received->record(call.arguments().at(0).value.textOr());
    });
    // The actions' completions: the host is done at once.
    host->on("serviceCall:arguments:completion:",
             [received = received_](const platform::xpc::Invocation &call) {
                 received->record(call.arguments().at(0).value.textOr());
                 call.reply({});
             });
    // Interfaces and handlers are set before resume, so that the service's first call finds them
    // in place.
    connection_ = platform::xpc::InterfaceConnection::make(platform::xpc::Connection::create(service));
    connection_->setExportedInterface(ModulorViewServiceHostInterface());
    connection_->setExportedObject(host);
    connection_->setRemoteObjectInterface(ModulorViewServiceInterface());
    connection_->resume();
}

HostConnection::~HostConnection() { connection_->invalidate(); }

void HostConnection::call(const std::string &operation, platform::Value arguments) {
    connection_->remoteObjectProxy()->call("hostCall:arguments:",
                                           {platform::Value(operation), std::move(arguments)});
}

void HostConnection::Received::record(const std::string &operation) {
    {
        std::lock_guard lock(mutex);
        operations.push_back(operation);
        // Printed under the lock so that the output keeps the recorded order; the flush gets each
        // line to a piped reader at once.
        std::printf("%s\n", operation.c_str());
        std::fflush(stdout);
    }
    arrived.notifyAll();
}

bool HostConnection::waitFor(const std::string &operation, platform::Duration timeout) {
    std::unique_lock lock(received_->mutex);
    // The whole list is searched, so an operation that came before the wait began counts and
    // returns true at once.
    return received_->arrived.waitFor(lock, timeout, [&] {
        const auto &all = received_->operations;
        return std::find(all.begin(), all.end(), operation) != all.end();
    });
}

std::vector<std::string> HostConnection::received() const {
    std::lock_guard lock(received_->mutex);
    return received_->operations;
}

} // namespace brindlecap_host
