// Fuzz target: the first two bytes pick a status (0: no HTTP response, else 100 to 599), the rest is
// the body. The reply goes through the client's transport step, the envelope and the reader of each
// exchange (session, enrolment, profile, status, unenrolment, results, a result file and a plain
// JSON exchange), answered in process. Nothing may crash or leak, and every asynchronous exchange
// must end in exactly one completion.
#include <DiagnosticsManagers/testing.h>
#include <VKRClientStatus.h>
#include <VKRConnectionManager.h>
#include <VKRResults.h>
#include <VKRServerBase.h>

#include <testing/fuzz_root.h>

#include <dispatch/semaphore.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Diagnostics::VKRConnectionManager;
using Diagnostics::testing::ScriptedTransport;
using platform::Value;

struct Harness {
    std::string root = testing_support::fuzzDeviceRoot("diag_reply_fuzz");
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();

    Harness() {
        (void)Diagnostics::testing::useCustomServer("http://127.0.0.1:9/v/");
        (void)platform::files::createFolder("/var/tmp");
        VKRConnectionManager::sharedInstance().setTransport(transport);
    }
};

Harness &harness() {
    static Harness h;
    return h;
}

// Waits for an asynchronous exchange's completion and aborts on a second one.
class Once {
public:
    void done() {
        if (++calls_ > 1)
            std::abort();
        finished_.signal();
    }
    void wait() { finished_.wait(); }

private:
    std::atomic<int> calls_{0};
    platform::Semaphore finished_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto &h = harness();
    auto &client = VKRConnectionManager::sharedInstance();
    if (size < 2)
        return 0;
    const int raw = (data[0] << 8) | data[1];
    const int status = raw % 600 < 100 ? 0 : raw % 600;
    const std::string body(reinterpret_cast<const char *>(data + 2), size - 2);
    h.transport->setFallback({status, body, std::nullopt, false});

    std::optional<platform::Error> error;
    std::optional<std::string> session;
    client.sessionForSerialNumbers({{"F2LPHONE0001", true}, {"FHWRIST00042", false}}, &error, &session);
    if (session && !VKRConnectionManager::isAcceptableSessionIdentifier(*session))
        std::abort();
    client.enrollDevices(Value::array({Value::dictionary({{"identifier", "F2LPHONE0001"}})}), &error);
    client.sendProfilesForDevices(Value::Array{Value::dictionary({{"deviceId", "D-1"}})}, &error);
    Diagnostics::VKRClientStatus report;
    report.deviceId = "D-1";
    report.clientStatus = Diagnostics::kVKRClientStatusIdle;
    client.sendClientStatus(report, &error);
    report.clientStatus = Diagnostics::kVKRClientStatusUnenroll;
    client.sendClientStatus(report, &error);
    Diagnostics::VKRResults results;
    results.deviceId = "D-1";
    client.sendResultsObject(results, &error);

    Once json;
    client.sendToEndpoint(
        "results", Value::dictionary(),
        [&](const std::optional<Value> &, const std::optional<platform::Error> &) { json.done(); });
    json.wait();

    // A confirmed upload deletes its file: make it again (without the cost of an atomic write).
    if (!platform::files::exists("/var/tmp/result.bin"))
        std::ofstream(h.root + "/var/tmp/result.bin") << "result";
    Once upload;
    client.sendFilenamed("/var/tmp/result.bin", "1", "1", 3743, "result.bin", "D-1",
                         [&](const std::optional<platform::Error> &) { upload.done(); });
    upload.wait();
    client.setSessionIdStr(std::nullopt);
    return 0;
}
