/*
 * Declares the roads as data: for each step the command, where it runs, what its output must show
 * and which deliverables it reaches. Nothing is run here; the list is built once, on first use,
 * and the road runner plays it. Expected texts decide whether a step passes, while the evidence in
 * a touch decides only whether that deliverable's row says it answered, so the two can differ. The
 * fault names offered on the command line are gathered from the same steps.
 */
#include "roads.h"

#include <ProcessKit/process.h>

#include <algorithm>
#include <foundation/json.h>

namespace device_runner {

namespace {

// The three folders are macros set by the build, so the paths point into the tree the runner was
// built from.
std::string scenario(const std::string &name) { return std::string(DEVICE_RUNNER_SCENARIOS) + "/" + name; }
std::string screens(const std::string &name) { return std::string(DEVICE_RUNNER_SCREENS) + "/" + name; }
std::string script(const std::string &name) { return std::string(DEVICE_RUNNER_SCRIPTS) + "/" + name; }

// A JSON file of the source tree on one line, as a command's argument.
std::string oneLine(const std::string &file) {
    // Reading and writing back drops the file's line breaks and indentation. An error in either
    // gives an empty string, with no message here; it would first show when the step that uses it
    // runs.
    auto value = platform::json::read(process_kit::readAll(file));
    auto text = value.ok() ? platform::json::write(*value) : platform::Result<std::string>(value.error());
    return text.ok() ? *text : std::string();
}

// The document the phone's root holds in its cloud container (devices.cpp).
constexpr const char *kCloudDocument =
    "/var/mobile/Library/Mobile Documents/com.corvane.Pages/Documents/Report.pages";

// A share link to a document in the cloud.
constexpr const char *kShareLink = "vosmire-share://www.vosmire.com/share/0a1b#Report";

// The report the feedback road's hang-report extension gathers: a name the user crash-log folder
// holds hang reports under.
constexpr const char *kFeedbackHangReport = "{road}/stalldemo-hang-report.ips";

// One name ties a step together: "bridge-layout" runs bridge-layout.json and compares the whole
// output with bridge-layout.expected. Because that match is exact, the locale and the time zone
// are fixed in the environment, or the output could change with the machine. The last true makes
// the step announce its waits, which the runner reads only for steps on a device.
Step axHost(const std::string &name, std::vector<std::string> bundles, std::vector<Touch> touches) {
    Step step{"the bundles " +
                  [&] {
                      std::string list;
                      // For Kelvora and Fitness the title reads "the bundles Kelvora and Fitness
                      // in their host (fitness-month)".
                      for (const auto &b : bundles)
                          list += (list.empty() ? "" : " and ") + b;
                      return list;
                  }() +
                  " in their host (" + name + ")",
              Where::Wrist,
              {"ax-host", "--scenario", scenario(name + ".json")},
              {"DEVICE_LOCALE=en_US", "TZ=UTC"},
              false,
              {},
              scenario(name + ".expected"),
              std::move(touches),
              true};
    // Each bundle gets an option of its own, in the order given: "--bundle Kelvora --bundle
    // Fitness". This is why `bundles` is not moved from above, as `touches` is.
    for (const auto &bundle : bundles)
        step.command.insert(step.command.end(), {"--bundle", bundle});
    return step;
}

// The order here sets each road's number, which main counts from 1 and which also names its
// scratch folder: feedback is 1 and uses r1, companion is 9 and uses r9. The fields are given by
// position, so a value left out shifts those after it; empty braces hold the place of a field that
// is not used. The last pair of each road is its empty `left`, so all of them are played.
std::vector<Road> makeRoads() {
    std::vector<Road> all;
    // The first step must come before the second: it writes the report that the second hands in,
    // and "{road}" stands for the same folder in both. In the second only "the main road is done"
    // is required, so a file that never reached the host turns that extension's row to NO without
    // failing the step. The third expects no text at all: its exit status decides the step, and
    // each extension is judged by its own line. When the fault plays, "--fault submit" goes to the
    // end of the second command.
    all.push_back(
        {"feedback",
         "feedback: a bug report with the files of three extension programs, then the other eight asked by a "
         "host",
         {{"stallmond writes the hang report of a stalled application in this boot",
           Where::OwnRoots,
           {"stallmond-demo", "--report-to", kFeedbackHangReport},
           {},
           false,
           {".ips"},
           {},
           {{"stallmond", ".ips"}}},
          {"the feedback application's main road, its files gathered by Syslog, Stallmon and VPN",
           Where::OwnRoots,
           {"plumora-demo", "--hang-report", kFeedbackHangReport},
           {},
           false,
           {"the main road is done"},
           {},
           {{"Plumora", "the main road is done"},
            // Each one's file as the submissions host received it.
            {"Syslog", "entry syslog."},
            {"Stallmon", "entry stalldemo-hang-report.ips  "},
            {"VPN", "entry com.corvane.networking.quenlow.log.0  "}},
           false,
           // The submissions host answers 503 to every upload: the road stops at the outbox row.
           {{"submissions-refuse", {"--fault", "submit"}}}},
          {"a host of the extension programs asks the other eight for their files on the "
           "extension programs' fixture device, each started by xpclaunch",
           Where::OwnRoots,
           {"sondex-host", "run", "WiFi", "OrnithDiagnosticExtension", "Ruinscroll", "Baseband", "Messages",
            "Vispen", "Frostframe", "Bluetooth", "--fixtures", DEVICE_RUNNER_SONDEX_FIXTURES},
           {},
           true,
           {},
           {},
           {{"WiFi", "com.corvane.Sondex.WiFi: 1 item wifi-dump-"},
            {"OrnithDiagnosticExtension",
             "com.corvane.mobileornith.OrnithDiagnosticExtension: 1 item Ornith URLs for All Tabs_"},
            {"Ruinscroll", "com.corvane.Sondex.Ruinscroll: 1 item SkarveEvent_"},
            {"Baseband", "com.corvane.Sondex.Baseband: 1 item log-bb-"},
            {"Messages", "com.corvane.Sondex.Messages: 1 item Messages-1.log"},
            {"Vispen", "com.corvane.Sondex.Vispen: 1 item Vispen-1.log"},
            {"Frostframe", "com.corvane.Sondex.Frostframe: 1 item stacks-"},
            {"Bluetooth", "com.corvane.Sondex.Bluetooth: 1 item BluetoothHub-latest.log"}}}},
         {}});
    // The three hardware tests name no touches, so they can fail the road but never change the
    // table; Diagnostics is recorded by the session before them. The test number given to the
    // command comes back in the expected results (2749 in "\"k\":2749"), so the two have to be
    // changed together. oneLine reads its file while this list is built, thus even for --list and
    // for runs of another road.
    all.push_back({"diagnostics",
                   "diagnostics: the session availability asked, then a whole session on both devices",
                   {{"an outside client asks Tolvance",
                     Where::OwnRoots,
                     {"tolvance-demo"},
                     {},
                     true,
                     {"tolvance-check: reply: session-1", "tolvance-demo: done"},
                     {},
                     {{"Tolvance", "tolvance-check: reply: session-1"}}},
                    {"Diagnostics opened with the session, terms agreed, phone and wrist enrolled",
                     Where::OwnRoots,
                     {"diagnostics-session"},
                     {},
                     false,
                     {"driver: tapped Agree", "Diagnostics exited 0", "diagnostics-session: done"},
                     {},
                     {{"Diagnostics", "Diagnostics exited 0"}}},
                    {"a presence check (multitouch) from the server's script on a simulated phone",
                     Where::OwnRoots,
                     {"diagnostics-session", "--virtual-clock", "--hardware", "phone", "--test", "2749",
                      "--data", R"({"predicates":{"type":"MultiTouch"}})"},
                     {},
                     false,
                     {"\"k\":2749", "\"s\":0", "Diagnostics exited 0", "diagnostics-session: done"},
                     {},
                     {}},
                    {"a log-history test over the phone's general log",
                     Where::OwnRoots,
                     {"diagnostics-session", "--virtual-clock", "--hardware", "phone", "--test", "3734",
                      "--logs", script("logs")},
                     {},
                     false,
                     {"server: results test 3734", "2025-12-30 10:00,109,crash", "Diagnostics exited 0"},
                     {},
                     {}},
                    {"a touch screen test: one finger down through the three bands of its touch map",
                     Where::OwnRoots,
                     // Its time-out runs on a clock at real time, so the driver's touches come in time.
                     {"diagnostics-session", "--time-scale", "1", "--hardware", "phone", "--test", "3903",
                      "--data", oneLine(screens("3903.json")), "--drive", screens("touch-all-regions.json")},
                     {},
                     false,
                     {"server: results test 3903", "\"missedRegions\":[]", "\"k\":3903", "\"s\":0",
                      "Diagnostics exited 0"},
                     {},
                     {}}},
                   {}});
    // The second step reads the file the first one leaves in this road's folder, so they cannot be
    // swapped. In a full run stallmond has normally answered on the feedback road already and
    // keeps that sighting; the touch here counts when this road runs alone. The cut link changes
    // the command but not the expected texts, so the step has to pass with the fault as well.
    all.push_back(
        {"hang",
         "hang: the report of a stalled run loop, sent by the wrist's Ferrimond, stored by the phone's",
         {{"stallmond writes the hang report of a stalled application",
           Where::OwnRoots,
           {"stallmond-demo", "--report-to", "{road}/stalldemo-hang.ips"},
           {},
           false,
           {".ips"},
           {},
           {{"stallmond", ".ips"}}},
          {"Ferrimond on the wrist sends it, Ferrimond on the phone stores it",
           Where::OwnRoots,
           {"ferrimond-demo", "--report", "{road}/stalldemo-hang.ips"},
           {},
           false,
           {"same as the source", "phone: first line {", "ferrimond-demo: done"},
           {},
           {{"Ferrimond", "same as the source"}},
           false,
           // The link cut before the wrist sends: the report waits, then goes once.
           {{"cut-link", {"--fault", "cut-link"}}}}},
         {}});
    // Both pieces of evidence are also expected texts, so when this step passes both daemons are
    // recorded as answering. The texts are looked for one by one, so the output may bring them in
    // another order. They stay the same when the daemon is killed midway, which makes the restart
    // part of what is checked.
    all.push_back({"maps",
                   "maps and first sync: the sync activities of a newly paired wrist, then a tile",
                   {{"concordeld runs the first sync, farlomapscd's maps sync reporting; the wrist then "
                     "asks farlomapscd for a tile and a place",
                     Where::OwnRoots,
                     {"maps-demo", "--first-sync"},
                     {},
                     false,
                     {"maps sync progress: 0.33 0.66 1.00", "concordelctl state: 3 Complete",
                      "wrist | wait FETCHED_TILE: 1 came as expected",
                      "wrist | places: reply DATA as expected", "maps road: 9 of 9 as expected"},
                     {},
                     {{"concordeld", "maps sync progress: 0.33 0.66 1.00"},
                      {"farlomapscd", "wrist | places: reply DATA as expected"}},
                     false,
                     // The paired-sync daemon killed in the middle of the road: started again on demand.
                     {{"kill-concordeld", {"--fault", "kill-concordeld"}}}}},
                   {}});
    // The migrator is the one step here that runs in the booted phone, yet its plug-in is named by
    // a path next to the runner's own binaries. The last step reaches two deliverables at once:
    // each is judged by its own text, while the peak memory in both rows is that of the same step.
    // That step asks for a fresh root, so files left by the earlier ones do not count in what it
    // frees.
    all.push_back({"storage",
                   "keys and storage: the key roll over boots, a purge at urgency 4, the statistics",
                   {{"trevad rolls the keys over simulated boots, files migrated on request",
                     Where::OwnRoots,
                     {"trevad-bootsim", "--files", "300", "--migrate"},
                     {},
                     false,
                     {"roll complete after"},
                     {},
                     {{"trevad", "roll complete after"}}},
                    {"trevadMigrator in the data-migration host, no roll in progress (no work file: it asks "
                     "no daemon)",
                     Where::Phone,
                     {"migration-host", process_kit::binFolder() + "/../lib/trevadMigrator.so"},
                     {},
                     false,
                     {"name: trevadMigrator", "result: true"},
                     {},
                     {{"trevadMigrator", "result: true"}}},
                    {"SweeporaSystemFiles frees space, Harbisk reports",
                     Where::OwnRoots,
                     {"storage-demo"},
                     {},
                     true,
                     {"bytes freed: ", "Harbisk's scalars", "storage-demo: done"},
                     {},
                     {{"SweeporaSystemFiles", "bytes freed: "}, {"Harbisk", "Harbisk's scalars"}}}},
                   {}});
    // motraviad's evidence is not among the expected texts: the step can pass on its closing line
    // while the row still says NO, if the line about the connected car is missing.
    all.push_back({"transfer",
                   "transfer and car: an attachment up and down for the wrist, a car paired",
                   {{"ZQKTransferAgent uploads and downloads an attachment",
                     Where::OwnRoots,
                     {"zqk-demo"},
                     {},
                     false,
                     {"bytes equal"},
                     {},
                     {{"ZQKTransferAgent", "bytes equal"}}},
                    {"motraviad pairs a car after the approval",
                     Where::OwnRoots,
                     {"motravia-demo"},
                     {},
                     false,
                     {"motravia-demo: every step as expected"},
                     {},
                     {{"motraviad", "ok: a car is connected"}}}},
                   {}});
    // Steps in the booted phone alternate with steps in roots of their own. The thumbnail step
    // asks, adds and asks again in one command, and wants both the NO and the YES: the document
    // must have no thumbnail when it starts, or the step fails. It therefore depends on the state
    // of the phone's root, and an earlier step that added one for the same document would break
    // it.
    all.push_back(
        {"documents",
         "documents and accounts: thumbnails, search, account plug-ins, a share invitation, a web sign-in, a "
         "history push",
         {{"Brindlecap shows the share invitation and shares by mail",
           Where::OwnRoots,
           {"brindlecap-host"},
           {},
           true,
           {"_dismissViewController"},
           {},
           {{"Brindlecap", "_dismissViewController"}}},
          {"the thumbnail index agent, started on demand, records a thumbnail addition and answers for it",
           Where::Phone,
           {"marrowgatectl", "has", kCloudDocument, "add", kCloudDocument, "has", kCloudDocument},
           {},
           false,
           {std::string("has ") + kCloudDocument + ": NO", std::string("add ") + kCloudDocument + ": YES",
            std::string("has ") + kCloudDocument + ": YES"},
           {},
           {{"Marrowgate", std::string("add ") + kCloudDocument + ": YES"}}},
          [] {
              // Made in a function called on the spot, so the two record fields can be set by name
              // and the step still stands in its place in the list. Tumbrill's evidence is empty:
              // it counts as answering when the step passes, and the step passes only once the
              // record file holds the link.
              Step opened{"a share link opened on the phone: the home-screen daemon starts Tumbrill for it, "
                          "which forwards it to the cloud-documents daemon",
                          Where::Phone,
                          {"devicectl", "open", kShareLink},
                          {},
                          false,
                          {"opened"},
                          {},
                          {{"Tumbrill", ""}}};
              // The stand-in of the cloud-documents daemon records each share URL handed to it.
              opened.recordFile = "/var/db/standins/tessel.urls";
              // The same constant is opened and looked for, so the link must reach the file
              // unchanged. The file is read under the phone, where the step runs.
              opened.recordHolds = kShareLink;
              return opened;
          }(),
          {"the search service's host loads Gorseby, which finds the cloud document",
           Where::Phone,
           {"searchd-host", "Gorseby", "Report"},
           {},
           false,
           {"result Report.pages | "},
           {},
           {{"Gorseby", "result Report.pages | "}}},
          {"the accounts daemon's host loads Pennrose, which stops the older sync service and logs the "
           "documents in for a new account",
           Where::Phone,
           {"accountsd-host", "Pennrose", script("pennrose-account.json")},
           {},
           false,
           {"effect login 42", "ubiquity lookups 1 stops 1"},
           {},
           {{"Pennrose", "effect login 42"}}},
          {"Orvandel, installed on the phone, claims the documents dataclass in the accounts "
           "daemon's host",
           Where::Phone,
           {"accountsd-host", "Orvandel", script("orvandel-actions.json")},
           {},
           false,
           {"result [com.corvane.Dataclass.Ubiquity]", "result [1]"},
           {},
           {{"Orvandel", "result [com.corvane.Dataclass.Ubiquity]"}}},
          {"Quintary signs in at the identity provider, Soltrane renews the token",
           Where::OwnRoots,
           {"webidentity-demo"},
           {},
           true,
           {"quintary-host: completed", "renewal result 0"},
           {},
           {{"Quintary", "quintary-host: completed"}, {"Soltrane", "renewal result 0"}}},
          {"Hallowick receives a history push and announces it",
           Where::OwnRoots,
           {"hallowick-demo"},
           {},
           true,
           {"watcher: notification 1", "Hallowick exited 0"},
           {},
           {{"Hallowick", "watcher: notification 1"}}}},
         {}});
    // Brazent is loaded by two steps but touched only by the weather one, so its row rests on that
    // step. The touches carry no evidence text, as the comparison with the expected file already
    // covers the whole output.
    all.push_back(
        {"accessibility",
         "accessibility: the bundles installed on the wrist loaded into their hosts",
         {axHost("fitness-month", {"Kelvora", "Fitness"}, {{"Kelvora", ""}, {"Fitness", ""}}),
          axHost("bridge-layout", {"Bridge"}, {{"Bridge", ""}}),
          axHost("weather-city", {"Weather-Brazent-Extension", "Brazent"},
                 {{"Weather-Brazent-Extension", ""}, {"Brazent", ""}}),
          axHost("stocks-list", {"Stocks-Brazent-Extension", "Brazent"}, {{"Stocks-Brazent-Extension", ""}}),
          axHost("medical-id", {"VitalynUI"}, {{"VitalynUI", ""}}),
          axHost("assistant-view", {"Ostrel"}, {{"Ostrel", ""}})},
         {}});
    // One closing line serves as expected text and as evidence, so the step and the row stand or
    // fall together.
    all.push_back({"companion",
                   "companion proxy: a computer reads the paired wrist's registry through the phone",
                   {{"tessovar serves a trusted computer",
                     Where::OwnRoots,
                     {"tessovar-demo"},
                     {},
                     false,
                     {"tessovar-demo: every step came out as it should"},
                     {},
                     {{"tessovar", "tessovar-demo: every step came out as it should"}}}},
                   {}});
    return all;
}

} // namespace

// Built once and constant from then on, so the pointers that roadNamed hands out stay good until
// the program ends.
const std::vector<Road> &roads() {
    static const std::vector<Road> all = makeRoads();
    return all;
}

std::vector<std::string> faultNames() {
    // Named by hand because the boot part plays it and no step lists it. The others follow in road
    // order: submissions-refuse, cut-link, kill-concordeld. A fault that several steps share is
    // listed once.
    std::vector<std::string> names{"kill-tellisd"};
    for (const auto &road : roads())
        for (const auto &step : road.steps)
            for (const auto &fault : step.faults)
                if (std::find(names.begin(), names.end(), fault.name) == names.end())
                    names.push_back(fault.name);
    return names;
}

// Matches the whole name and gives null for an unknown one, which main turns into a usage error.
// "boot" is not found either, as part 0 is not in the list and runs in any case.
const Road *roadNamed(const std::string &name) {
    for (const auto &road : roads())
        if (road.name == name)
            return &road;
    return nullptr;
}

} // namespace device_runner
