/*
 * Binds the protocol's one operation to the session lookup and passes its text, or null, to the
 * caller.
 */
#include <Tolvance/VKRTolvance.h>

#include <VKRSessionAvailability.h>

#include <xpc/service.h>

namespace Tolvance {

void VKRTolvance::checkAvailabilityWithReply(const Reply &reply) {
    // Declared first so that it outlives both the lookup and the reply.
    const platform::xpc::Transaction working;
    reply(Diagnostics::getSessionID());
}

platform::xpc::ExportedObjectRef VKRTolvance::exportedObject() {
    auto object = platform::xpc::ExportedObject::make(VKRTolvanceProtocol());
    auto tolvance = std::make_shared<VKRTolvance>();
    // Capturing `call` by reference works because the reply block runs before
    // checkAvailabilityWithReply returns.
    object->on(kCheckAvailabilityWithReply, [tolvance](const platform::xpc::Invocation &call) {
        tolvance->checkAvailabilityWithReply([&call](const std::optional<std::string> &answer) {
            call.reply({answer ? platform::Value(*answer) : platform::Value::null()});
        });
    });
    return object;
}

} // namespace Tolvance
