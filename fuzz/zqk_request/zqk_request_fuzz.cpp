// The agent's requests as a client sends them. Input: a binary property list; a dictionary is sent
// to the agent's server in-process (token requests go to a loopback port that refuses, so every
// transfer ends quickly). Every request gets exactly one reply and gives its unit of the transfer
// count back.
#include <ZQKTransferAgent/agent.h>
#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/tellis_interface.h>

#include <GVRServices/message_delivery.h>

#include <dispatch/queue.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <xpc/connection.h>
#include <xpc/in_process.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace platform;

namespace {

std::string root;
std::shared_ptr<zqk::ZQKXPCServer> server;

bool prepare() {
    char folder[] = "/tmp/zqk-request-fuzz-XXXXXX";
    if (!::mkdtemp(folder))
        return false;
    root = folder;
    ::setenv("DEVICE_ROOT", folder, 1);
    ::unsetenv("DEVICE_CLOCK");
    std::atexit([] { std::filesystem::remove_all(root); });
    if (!device::prepareLayout().ok() || !files::createFolder("/var/mobile/Media").ok() ||
        !files::writeAtomically("/var/mobile/Media/a.bin", std::string_view("attachment")).ok() ||
        !preferences::setValue(gvr::kMessageDeliveryURLKey, Value("http://127.0.0.1:9/gvr"),
                               gvr::kGVRServicesDomain)
             .ok())
        return false;
    xpc::InProcess::enable();
    xpc::PeerIdentity identity = *xpc::PeerIdentity::current();
    identity.entitlements = Value::dictionary({{zqkagent::kClientEntitlement, true}});
    xpc::InProcess::setPeerIdentity(identity);
    zqkagent::setAgentExitHandler([](int) {});
    server = zqkagent::startAgent();
    return server != nullptr;
}

bool prepared = prepare();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!prepared)
        std::abort();
    auto value = plist::readValue(Data(data, data + size));
    if (!value.ok() || !value->isDictionary())
        return 0;
    auto client = xpc::Connection::create(zqkagent::kServiceName);
    client->setEventHandler([](const xpc::Event &) {});
    client->resume();
    int replies = 0;
    client->sendWithReply(xpc::Message(*value), Queue::main(), [&](const xpc::Event &e) {
        if (e.message())
            ++replies;
    });
    auto &count = zqkagent::ZQKTransferAgentTellisInterface::sharedInstance();
    if (!Queue::runUntil([&] { return replies > 0 && count.currentTransfers() == 0; }, seconds(60)))
        std::abort();
    Queue::runUntilIdle();
    client->cancel();
    if (replies != 1 || count.currentTransfers() != 0)
        std::abort();
    return 0;
}
