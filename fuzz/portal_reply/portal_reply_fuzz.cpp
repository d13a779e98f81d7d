// Fuzz target: the first two bytes pick a status (100 to 599), the rest is the body. The reply goes
// through the HTTP client's completion as each kind of portal call would receive it: the projects
// and project-details imports, the sign-on login, the filer token and a plain write call. Nothing may
// crash or leak, and every call must end in exactly one handler call.
#include <PlumoraData/http_client.h>
#include <PlumoraData/model.h>
#include <PlumoraData/project.h>
#include <PlumoraData/seed_portal_api.h>

#include <net/url_request.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        path = (std::filesystem::temp_directory_path() / "portal_reply_fuzz.XXXXXX").string();
        if (!mkdtemp(path.data()))
            std::abort();
        // Sessions and their spools live under the device root: keep them in the scratch folder.
        setenv("DEVICE_ROOT", path.c_str(), 1);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct Harness {
    ScratchFolder folder;
    std::shared_ptr<Stratyx::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<Stratyx::ManagedObjectContext> context;
    std::unique_ptr<PLRSeedPortalAPI> api;

    Harness() {
        auto opened = PLRFeedbackModel::openStore(folder.path + "/Feedback.sqlite");
        if (!opened.ok())
            std::abort();
        coordinator = *opened;
        context = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        api = std::make_unique<PLRSeedPortalAPI>(PLREnvironmentProduction, context);
    }
};

Harness &harness() {
    static Harness h;
    return h;
}

// Counts the handler calls of one call; more or fewer than one is a fault.
struct Calls {
    int count = 0;
    PLRErrorHandler error() {
        return [this](const platform::Error &) { ++count; };
    }
    void check() const {
        if (count != 1)
            std::abort();
    }
};

void deliver(int status, const platform::Data &body, const PLRDataHandler &success,
             const PLRErrorHandler &error) {
    static const platform::URL url =
        *platform::URL::fromString("https://portal.production.invalid/sp/feedback/x.json");
    auto response =
        std::make_shared<const platform::net::HTTPURLResponse>(url, status, platform::net::HeaderFields{});
    PLRHTTPClient::completeRequest(platform::net::URLRequest(url), body, response, std::nullopt, success,
                                   error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    Harness &h = harness();
    int status = 100 + ((data[0] << 8) | data[1]) % 500;
    platform::Data body(data + 2, data + size);

    Calls projects, details;
    deliver(status, body,
            PLRHTTPClient::jsonSuccessHandler(
                h.api->projectsImportHandler([&](const auto &) { ++projects.count; }, projects.error()),
                projects.error()),
            projects.error());
    deliver(status, body,
            PLRHTTPClient::jsonSuccessHandler(
                h.api->projectImportHandler([&](const auto &) { ++details.count; }, details.error()),
                details.error()),
            details.error());
    // The imports finish on the context's queue, before this block.
    h.context->performAndWait([&] { h.context->rollback(); });
    projects.check();
    details.check();

    Calls login, filer, write;
    deliver(status, body,
            PLRHTTPClient::jsonSuccessHandler(
                [&](const platform::Value &reply) {
                    (void)PLRSeedPortalAPI::loginFromReply(reply);
                    ++login.count;
                },
                login.error()),
            login.error());
    deliver(status, body,
            PLRHTTPClient::jsonSuccessHandler(
                [&](const platform::Value &reply) {
                    (void)PLRSeedPortalAPI::filerTokenFromReply(12, reply);
                    ++filer.count;
                },
                filer.error()),
            filer.error());
    deliver(
        status, body, [&](const platform::Data &) { ++write.count; }, write.error());
    login.check();
    filer.check();
    write.check();
    return 0;
}
