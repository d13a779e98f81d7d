// plumora-demo: the feedback application's main road against local stand-ins, printed as a
// transcript of numbered steps with every call the stand-ins answer. It needs no setting: it makes
// its own device root, starts the portal, submissions and sign-on stand-ins on free loopback ports
// in this process, loads its data set, writes the settings and registers the extensions, then walks
// the road. Exit 0 when every step saw what it expected; otherwise the failed step and the last
// calls are printed, the device root is kept (its path printed) and the exit status is 1.
//
//   plumora-demo [--fault <call>] [--hang-report <file.ips>]
//
// --fault is for tests: a stand-in refuses that call. --hang-report: the form asks also for the hang
// reports and the VPN's log, gathered by their extension programs, the report being that file.
#include "answers.h"
#include "app_road.h"
#include "call_notes.h"
#include "device_setup.h"
#include "extension_files.h"
#include "faults.h"
#include "receipts.h"
#include "transcript.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>

#include <foundation/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage() {
    std::string calls;
    for (const auto &call : faultableCalls())
        calls += " " + call;
    std::fprintf(stderr, "usage: plumora-demo [--fault <call>] [--hang-report <file.ips>]\ncalls:%s\n",
                 calls.c_str());
    return 2;
}

struct Run {
    Transcript transcript{stdout};
    std::string root;
    DemoForm form; // what the road answers on the data set's form
    std::unique_ptr<testing_portal::PortalStandin> portal;
    std::unique_ptr<testing_signon::Standin> signon;
    std::optional<std::string> hangReport; // --hang-report

    bool startStandins() {
        transcript.beginStep("make the device root and start the stand-ins");
        auto made = makeDeviceRoot();
        if (!made.ok())
            return failed("no device root: " + made.error().localizedDescription());
        root = *made;
        portal = testing_portal::PortalStandin::start();
        testing_signon::Standin::Options options;
        options.tls = true; // the library reaches a realm server over https only
        signon = testing_signon::Standin::start(options);
        portal->setCallObserver([this](const testing_portal::Call &call) {
            bool submission = call.route == testing_portal::Route::Submit;
            std::string path =
                call.request.path + (call.request.query.empty() ? "" : "?" + call.request.query);
            transcript.call(submission ? "submissions" : "portal", call.request.method, path, call.status,
                            portalCallNote(call));
        });
        signon->setCallObserver([this](const testing_signon::SignonCall &call) {
            transcript.call("sign-on", call.request.method, call.request.path, call.status,
                            signonCallNote(call));
        });
        transcript.line("device root " + root);
        transcript.line("portal " + portal->portalBase() + ", submissions " + portal->submissionsRoot());
        transcript.line("sign-on " + signon->baseURL());
        return true;
    }

    bool loadDataSet() {
        transcript.beginStep("load the data set");
        auto fixtures = testing_portal::FixtureSet::load(DEMO_FIXTURES_DIR);
        if (!fixtures.ok())
            return failed("the data set does not load: " + fixtures.error().localizedDescription());
        if (hangReport)
            requireExtensionFiles(*fixtures);
        for (const auto &[id, details] : fixtures->projects) {
            if (form.answers.empty())
                form = demoFormOfProject(details);
            transcript.line(
                platform::format("project %d \"%@\", %d forms", id,
                                 details["project_name"].asText() ? *details["project_name"].asText() : "?",
                                 static_cast<int64_t>(details["forms"].size())));
        }
        if (form.answers.empty())
            return failed("the data set has no bug form to answer");
        portal->setFixtures(std::move(*fixtures));
        auto account = demoSignOnAccount();
        signon->addAccount(account);
        signon->addApplication({PLRVConstants::DSAuthAppID(), PLRVConstants::DSAuthAppKey()});
        transcript.line(
            platform::format("sign-on account %@ in %@, password (hidden)", account.user, account.realm));
        return true;
    }

    bool writeDeviceSettings() {
        transcript.beginStep("write the settings into the device root");
        auto lines = writeSettings(*portal, *signon);
        if (!lines.ok())
            return failed("the settings could not be written: " + lines.error().localizedDescription());
        for (const auto &line : *lines)
            transcript.line(line);
        return true;
    }

    bool registerDeviceExtensions() {
        transcript.beginStep("register the diagnostic extensions");
        std::vector<std::string> programs{"Syslog"};
        if (hangReport) {
            auto placed = placeExtensionFiles(*hangReport);
            if (!placed.ok())
                return failed("the extensions' files could not be placed: " +
                              placed.error().localizedDescription());
            for (const auto &line : *placed)
                transcript.line(line);
            for (const auto &extension : hangReportExtensions())
                programs.push_back(extension.program);
        }
        auto lines = registerExtensions(programs);
        if (!lines.ok())
            return failed("the extensions could not be registered: " + lines.error().localizedDescription());
        for (const auto &line : *lines)
            transcript.line(line);
        return true;
    }

    bool readReceipts() {
        Receipts receipts(transcript, *portal, form);
        if (hangReport)
            receipts.alsoCompareIn({kExtensionFilesFolder});
        transcript.beginStep("the portal's record of the response");
        if (!receipts.readPortalRecord())
            return failed(receipts.problem());
        transcript.beginStep("the archive the submissions host received");
        if (!receipts.readReceivedArchive())
            return failed(receipts.problem());
        return true;
    }

    bool failed(const std::string &problem) {
        std::printf("\nFAILED at step %d (%s): %s\n", transcript.stepNumber(), transcript.stepTitle().c_str(),
                    problem.c_str());
        std::printf("last calls:\n");
        for (const auto &call : transcript.lastCalls())
            std::printf("%s\n", call.c_str());
        return false;
    }

    ~Run() {
        if (portal)
            portal->stop();
        if (signon)
            signon->stop();
        PLRSetApplicationBundle(nullptr);
    }
};

} // namespace

int main(int argc, char **argv) {
    std::optional<std::string> fault, hangReport;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return usage();
        if (std::strcmp(argv[i], "--fault") == 0)
            fault = argv[i + 1];
        else if (std::strcmp(argv[i], "--hang-report") == 0)
            hangReport = argv[i + 1];
        else
            return usage();
    }
    if (fault) {
        auto calls = faultableCalls();
        if (std::find(calls.begin(), calls.end(), *fault) == calls.end())
            return usage();
    }

    bool ok = false;
    std::string root;
    {
        Run run;
        run.hangReport = hangReport;
        ok = run.startStandins();
        root = run.root;
        if (ok && fault && refuseCall(*fault, *run.portal, *run.signon))
            run.transcript.line("the stand-ins refuse every \"" + *fault + "\" call");
        // The settings come first: the account's realm and application follow the environment.
        ok = ok && run.writeDeviceSettings() && run.loadDataSet() && run.registerDeviceExtensions();
        if (ok) {
            AppRoad app(run.transcript, *run.portal, PLUMORA_PROGRAM, demoSignOnAccount(), run.form.answers,
                        fault);
            if (hangReport) {
                std::vector<std::string> marks{"syslog."};
                for (const auto &mark : gatheredMarks(*hangReport))
                    marks.push_back(mark);
                app.expectGathered(std::move(marks));
            }
            ok = app.walk();
            if (!ok) {
                run.failed(app.problem());
                std::printf("last screen:\n%s\n", app.lastScreen().c_str());
            }
            app.stop();
        }
        if (ok)
            ok = run.readReceipts();
    }
    if (ok) {
        removeDeviceRoot(root);
        std::printf("\nthe main road is done\n");
        return 0;
    }
    if (!root.empty())
        std::printf("device root kept at %s\n", root.c_str());
    return 1;
}
