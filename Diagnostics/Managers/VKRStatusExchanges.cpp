// The exchanges of a device's status loop: "clientstatus" (its report and the command back, and the
// unenrol report) and "results". Status reports of every device go one at a time on the client's
// status queue and wait at most 20 s each.
#include "VKRBlockingExchange.h"
#include "VKRClientStatus.h"
#include "VKRConnectionManager.h"
#include "VKRLogging.h"
#include "VKRResults.h"

namespace Diagnostics {

std::shared_ptr<VKRCommandResponse>
VKRConnectionManager::sendClientStatus(const VKRClientStatus &status, std::optional<platform::Error> *error) {
    std::shared_ptr<VKRCommandResponse> command;
    clientStatusSerialQueue()->sync([&] {
        VKRLogf(kVKRLogInfo, "[Status] > DeviceID: %@ Test: %@ Status: %@ Progress: %@%% ", status.deviceId,
                status.currentTest, status.clientStatus, status.progress);
        if (status.clientStatus == kVKRClientStatusUnenroll) {
            sendUnenrollClientStatus(status);
            return;
        }
        // The 20 s count from the start of the exchange, before anything is sent.
        const auto deadline = platform::Clock::deadlineAfter(kVKRStatusWait);
        auto pending = VKRPendingExchange::make();
        sendToEndpoint("clientstatus", status.dictionary(), VKRPendingExchange::completion(pending),
                       status.deviceId.value_or(""));
        auto outcome = pending->waitUntil(deadline);
        if (!outcome)
            return; // the wait ran out: no command, no error, and a later reply is dropped
        if (outcome->error) {
            VKRLogf(kVKRLogError, "[STATUS] <ERROR> %@", outcome->error->localizedDescription());
            if (error)
                *error = outcome->error;
            return;
        }
        const auto *response = outcome->reply ? outcome->reply->find("statusResponse") : nullptr;
        if (!response || !response->isDictionary())
            return;
        command = std::make_shared<VKRCommandResponse>(*response);
        VKRLogf(kVKRLogInfo, "[Command] < DeviceID: %@ Command: %@ TestId: %@ data: %@ progress: %@",
                command->deviceId, command->command, command->testId, command->data, command->progress);
    });
    return command;
}

void VKRConnectionManager::sendUnenrollClientStatus(const VKRClientStatus &status) {
    const auto deadline = platform::Clock::deadlineAfter(kVKRStatusWait);
    auto pending = VKRPendingExchange::make();
    sendToEndpoint("clientstatus", status.dictionary(), VKRPendingExchange::completion(pending),
                   status.deviceId.value_or(""));
    (void)pending->waitUntil(deadline);
}

bool VKRConnectionManager::sendResultsObject(const VKRResults &results,
                                             std::optional<platform::Error> *error) {
    const platform::Value body = results.dictionary();
    VKRLogf(kVKRLogInfo, "[Results] > %@", body);
    auto pending = VKRPendingExchange::make();
    sendToEndpoint("results", body, VKRPendingExchange::completion(pending), results.deviceId.value_or(""));
    auto outcome = pending->wait();
    if (outcome->error) {
        VKRLogf(kVKRLogError, "[Results] <ERROR> %@", outcome->error->localizedDescription());
        if (error)
            *error = outcome->error;
        return false;
    }
    if (!outcome->reply)
        return false;
    VKRLogf(kVKRLogInfo, "[Results] < %@", (*outcome->reply)["status"]["code"]);
    return true;
}

} // namespace Diagnostics
