// The status loop's rounds against one curl run posting the same bodies, both to the same loopback
// stand-in in the same run: 5,000 phone rounds (report the state, take "UpdateUI" without an action,
// so no waits) against curl's 5,000 POSTs of the phone's status body over one connection. The ratio
// is our rounds per second over curl's requests per second (above 1: ours is faster).
#include <VKRCommandResponse.h>
#include <VKRConnectionManager.h>
#include <VKRCoordinator.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>

#include <testing/diagserver/diagserver_standin.h>

#include <foundation/preferences.h>

#include "../bench_timing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using platform::Value;
using namespace Diagnostics;

constexpr int kRounds = 5000;

[[noreturn]] void fail(const std::string &why) {
    std::fprintf(stderr, "bench diagnostics_status: %s\n", why.c_str());
    std::exit(1);
}

// One round fetches a command for the phone and carries it out. The state is checked each time, so
// a round that got some other command can't pass as a fast one.
double ourRounds(VKRCoordinator &coordinator, const std::shared_ptr<VKRDevice> &phone) {
    return bench::secondsOf([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!coordinator.carryOutCommand(phone, coordinator.getNextCommandWithDevice(phone)) ||
                phone->state != kVKRDeviceStateUIUpdated)
                fail("round " + std::to_string(i) + " did not update the screen");
    });
}

// One curl process, one connection, the same body and headers each time.
double curlRounds(const std::string &url, const testing_http::RecordedRequest &sample,
                  const std::string &folder) {
    const std::string config = folder + "/curl.config";
    {
        // The inner scope closes the stream, so the whole configuration is on disk before curl
        // reads it.
        std::ofstream out(config);
        std::string body;
        // curl's quoted configuration values treat a backslash as an escape, so quotes and
        // backslashes in the JSON get one in front: {"a":1} is written as {\"a\":1}.
        for (char c : sample.body)
            body += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        for (int i = 0; i < kRounds; ++i) {
            out << "url = \"" << url << "\"\n";
            // curl works out Content-Length and Host itself; the recorded copies would clash with
            // its own.
            for (const auto &[name, value] : sample.headers)
                if (name != "Content-Length" && name != "Host")
                    out << "header = \"" << name << ": " << value << "\"\n";
            // data-binary makes the request a POST and sends the body unchanged.
            out << "data-binary = \"" << body << "\"\noutput = \"/dev/null\"\n";
            // "next" starts a fresh set of options, which is why each block repeats the URL,
            // headers and body. It stands between blocks only: 5,000 requests need 4,999 of them.
            if (i + 1 < kRounds)
                out << "next\n";
        }
    }
    // Just the curl process is timed; writing its configuration is already done.
    return bench::secondsOf([&] {
        if (std::system(("curl -s -S -f -K '" + config + "'").c_str()) != 0)
            fail("curl failed");
    });
}

} // namespace

int main() {
    const auto folder =
        (std::filesystem::temp_directory_path() / ("bench-diagnostics-status-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(folder + "/root");
    setenv("DEVICE_ROOT", (folder + "/root").c_str(), 1);

    auto standin = testing_diagserver::DiagserverStandin::start();
    const Value update =
        Value::dictionary({{"command", "UpdateUI"}, {"data", Value::dictionary({{"viewTitle", "T"}})}});
    // The phone starts idle and each round must leave it in the updated state, so both statuses
    // need a scripted answer for the loop to keep going.
    standin->scriptStatusFor("D-PHONE", "Idle", update);
    standin->scriptStatusFor("D-PHONE", "UIUpdateCompleted", update);
    (void)platform::preferences::setValue(kVKRServerKey, Value(5), kVKRDefaultsDomain);
    (void)platform::preferences::setValue(kVKRCustomServerURLKey, Value(standin->baseURL()),
                                          kVKRDefaultsDomain);

    auto phone = std::make_shared<VKRDevice>(std::string("PHONE-BENCH"));
    phone->setDeviceID(std::string("D-PHONE"));
    phone->state = kVKRDeviceStateIdle;
    auto coordinator = std::make_shared<VKRCoordinator>(VKRDeviceList{phone});
    const double ours = ourRounds(*coordinator, phone);

    auto sample = standin->requests(testing_diagserver::Route::ClientStatus);
    if (sample.empty())
        fail("no status report reached the stand-in");
    // The last recorded request is used because it comes from the repeated rounds, not from the
    // first report of an idle phone.
    const double tools = curlRounds(standin->baseURL() + "clientstatus", sample.back(), folder);
    // The record still holds our own reports, so the least total is 5,000 + 5,000 = 10,000.
    if (standin->requests(testing_diagserver::Route::ClientStatus).size() < size_t(2 * kRounds))
        fail("curl's requests did not all reach the stand-in");
    standin->stop();
    std::filesystem::remove_all(folder);

    const double ourRate = kRounds / ours, curlRate = kRounds / tools;
    std::printf("bench diagnostics_status: ratio %.2f (%.0f rounds/s, curl %.0f requests/s, %d each)\n",
                ourRate / curlRate, ourRate, curlRate, kRounds);
    return 0;
}
