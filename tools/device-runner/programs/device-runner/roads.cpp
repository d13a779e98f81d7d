#include "roads.h"

#include <ProcessKit/process.h>

#include <algorithm>

namespace device_runner {

namespace {

std::string scenario(const std::string &name) { return std::string(DEVICE_RUNNER_SCENARIOS) + "/" + name; }

Step axHost(const std::string &name, std::vector<std::string> bundles, std::vector<Touch> touches) {
    Step step{"the bundles " +
                  [&] {
                      std::string list;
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
    for (const auto &bundle : bundles)
        step.command.insert(step.command.end(), {"--bundle", bundle});
    return step;
}

std::vector<Road> makeRoads() {
    std::vector<Road> all;
    all.push_back({"feedback",
                   "feedback: a participant's bug report with its logs gathered by the system-log extension",
                   {{"the feedback application's main road",
                     Where::OwnRoots,
                     {"plumora-demo"},
                     {},
                     false,
                     {"the main road is done"},
                     {},
                     {{"Plumora", "the main road is done"},
                      {"Syslog", "the Syslog program, started by xpclaunch on demand"}},
                     false,
                     // The submissions host answers 503 to every upload: the road stops at the outbox row.
                     {{"submissions-refuse", {"--fault", "submit"}}}}},
                   {}});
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
                      "--logs", std::string(DEVICE_RUNNER_SCRIPTS) + "/logs"},
                     {},
                     false,
                     {"server: results test 3734", "2025-12-30 10:00,109,crash", "Diagnostics exited 0"},
                     {},
                     {}}},
                   {}});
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
    all.push_back(
        {"documents",
         "documents and accounts: a share invitation, a web sign-in and renewal, a history push",
         {{"Brindlecap shows the share invitation and shares by mail",
           Where::OwnRoots,
           {"brindlecap-host"},
           {},
           true,
           {"_dismissViewController"},
           {},
           {{"Brindlecap", "_dismissViewController"}}},
          {"Orvandel, installed on the phone, claims the documents dataclass in the accounts "
           "daemon's host",
           Where::Phone,
           {"accountsd-host", "Orvandel", std::string(DEVICE_RUNNER_SCRIPTS) + "/orvandel-actions.json"},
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
    all.push_back(
        {"accessibility",
         "accessibility: the bundles installed on the wrist loaded into their hosts",
         {axHost("fitness-month", {"Kelvora", "Fitness"}, {{"Kelvora", ""}, {"Fitness", ""}}),
          axHost("bridge-layout", {"Bridge"}, {{"Bridge", ""}}),
          axHost("weather-city", {"Weather-Brazent-Extension", "Brazent"},
                 {{"Weather-Brazent-Extension", ""}, {"Brazent", ""}}),
          axHost("stocks-list", {"Stocks-Brazent-Extension", "Brazent"}, {{"Stocks-Brazent-Extension", ""}})},
         {}});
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

const std::vector<Road> &roads() {
    static const std::vector<Road> all = makeRoads();
    return all;
}

std::vector<std::string> faultNames() {
    std::vector<std::string> names{"kill-tellisd"};
    for (const auto &road : roads())
        for (const auto &step : road.steps)
            for (const auto &fault : step.faults)
                if (std::find(names.begin(), names.end(), fault.name) == names.end())
                    names.push_back(fault.name);
    return names;
}

const Road *roadNamed(const std::string &name) {
    for (const auto &road : roads())
        if (road.name == name)
            return &road;
    return nullptr;
}

} // namespace device_runner
