// A host's request to a view extension over its view-service connection.
#include <Modulor/extension_request.h>

#include <Modulor/view_service_main.h>

#include <xpc/connection.h>

// Opens a connection to the view service, sends it the input items and turns whatever comes back
// first into a single Outcome. Complete, cancel, interruption and invalidation all lead to end(),
// which hands the callback out once. The handlers hold the request only weakly, so the caller must
// keep the returned pointer for as long as it wants the outcome.
std::shared_ptr<ModulorExtensionRequest>
ModulorExtensionRequest::begin(const std::string &service, std::vector<ModulorExtensionItem> items,
                               Ended ended, bool expired) {
    auto request = std::shared_ptr<ModulorExtensionRequest>(new ModulorExtensionRequest);
    request->ended_ = std::move(ended);
    request->expired_ = expired;
    // The request owns the connection, which is given these handlers; a strong pointer in them
    // would form a cycle that keeps both alive.
    std::weak_ptr<ModulorExtensionRequest> weak = request;
    auto host = platform::xpc::ExportedObject::make(ModulorViewServiceHostInterface());
    host->on("serviceCall:arguments:", [weak](const platform::xpc::Invocation &call) {
        auto self = weak.lock();
        if (!self)
            return;
        const std::string operation = call.arguments().at(0).value.textOr();
        const platform::Value &arguments = call.arguments().at(1).value;
        if (operation == kModulorCompleteRequestCall) {
            Outcome outcome;
            outcome.completed = true;
            // Items that cannot be read still count as a completion, with an empty list.
            outcome.items = ModulorItemsFromValue(arguments).value_or(std::vector<ModulorExtensionItem>{});
            // Answered before end(), because the callback may invalidate the request, and the
            // connection would then be closed before the answer was sent.
            self->connection_->remoteObjectProxy()->call(
                "hostCall:arguments:", {platform::Value(kModulorCompleteRequestDidFinishCall),
                                        platform::Value::dictionary({{"expired", self->expired_}})});
            self->end(outcome);
        } else if (operation == kModulorCancelRequestCall) {
            self->end({false, {}, ModulorErrorFromValue(arguments)});
        }
    });
    host->on("serviceCall:arguments:completion:",
             [](const platform::xpc::Invocation &call) { call.reply({}); });
    request->connection_ =
        platform::xpc::InterfaceConnection::make(platform::xpc::Connection::create(service));
    request->connection_->setExportedInterface(ModulorViewServiceHostInterface());
    request->connection_->setExportedObject(host);
    request->connection_->setRemoteObjectInterface(ModulorViewServiceInterface());
    // The text is kept as a bare pointer, so pass string literals only.
    auto gone = [weak](const char *what) {
        return [weak, what] {
            if (auto self = weak.lock())
                self->end({false, {}, platform::Error::make("com.corvane.Modulor", 1, what)});
        };
    };
    request->connection_->setInvalidationHandler(gone("the extension's connection ended"));
    request->connection_->setInterruptionHandler(gone("the extension's connection was interrupted"));
    // Resumed after the interfaces, the exported object and both handlers are set, so no message
    // or early failure arrives without a receiver.
    request->connection_->resume();
    request->connection_->remoteObjectProxy()->call(
        "hostCall:arguments:", {platform::Value(kModulorBeginRequestCall), ModulorItemsToValue(items)});
    return request;
}

void ModulorExtensionRequest::end(const Outcome &outcome) {
    Ended ended;
    {
        std::lock_guard lock(mutex_);
        // Taking the callback under the lock lets only the first of several endings run it: a
        // completion followed by an invalidation reports the completion alone. It is then called
        // outside the lock, since it may call invalidate(), which takes the same mutex.
        ended = std::exchange(ended_, nullptr);
    }
    if (ended)
        ended(outcome);
}

void ModulorExtensionRequest::invalidate() {
    {
        std::lock_guard lock(mutex_);
        // Dropped before the connection is closed, so the invalidation handler finds no callback
        // to run and the caller hears nothing about an ending it asked for.
        ended_ = nullptr;
    }
    if (connection_)
        connection_->invalidate();
}
