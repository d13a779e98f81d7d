// accountsd-host <module> <script.json>: the accounts daemon's side of its plug-ins, for tests and
// demos. It loads the plug-in module (a device path, or a name under
// "/System/Library/Accounts/Plugins/<name>.so"), makes its principal class by name, plays the
// script's calls on this thread (the daemon's thread for plug-ins) and prints what happens; then it
// waits for the answers of requests the plug-in left to the cloud-documents daemon (at most 60 s on
// the platform clock) and prints the older service's counts. Exit 0, or 1 when loading or a call
// failed, 2 on bad arguments.
#include <accounts/host_script.h>
#include <accounts/plugins.h>

#include <Driftvault/daemon_connection.h>
#include <Driftvault/record.h>
#include <ubiquity/ubiquity.h>

#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/log.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex printMutex;

void print(const std::string &line) {
    std::lock_guard lock(printMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool printsLog(const std::string &sender) {
    return sender.rfind("com.corvane.driftvault", 0) == 0 || sender == "ubiquity" || sender == "Driftvault" ||
           sender == "accountsd" || sender == "Kernwork";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: accountsd-host <module> <script.json>\n");
        return 2;
    }
    std::string module = argv[1];
    if (module.find('/') == std::string::npos)
        module = "/System/Library/Accounts/Plugins/" + module + ".so";
    auto bytes = platform::files::readFile(argv[2]);
    if (!bytes.ok()) {
        // A script outside the device root is read from the host's file system.
        std::FILE *file = std::fopen(argv[2], "rb");
        if (!file) {
            std::fprintf(stderr, "accountsd-host: cannot read %s\n", argv[2]);
            return 2;
        }
        platform::Data data;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            data.insert(data.end(), buffer, buffer + n);
        std::fclose(file);
        bytes = std::move(data);
    }
    auto script = platform::json::read(*bytes);
    if (!script.ok() || !script->isDictionary()) {
        std::fprintf(stderr, "accountsd-host: %s is no JSON object\n", argv[2]);
        return 2;
    }

    auto logSink = platform::log::addSink([](const platform::log::Record &record) {
        if (record.output == platform::log::Output::SystemLog && printsLog(record.sender))
            print("log " + std::to_string(static_cast<int>(record.level)) + " " + record.sender + ": " +
                  record.text);
    });
    Driftvault::DVTSetRecordObserver([](const std::string &entry) { print("effect " + entry); });

    auto principal = accounts::ACDLoadPluginModule(module);
    if (!principal.ok()) {
        print("error " + principal.error().localizedDescription());
        return 1;
    }
    const std::string className = (*script)["principalClass"].textOr(*principal);
    auto plugin = accounts::ACDMakePlugin(className);
    if (!plugin) {
        print("error no class " + className);
        return 1;
    }
    auto store = accounts::ACDStoreFromScript(*script);
    if (!store.ok()) {
        print("error " + store.error().localizedDescription());
        return 1;
    }
    bool ok = true;
    if (const auto *calls = (*script)["calls"].asArray())
        for (const auto &call : *calls)
            ok = accounts::ACDPlayCall(*plugin, **store, call, print) && ok;

    if (!Driftvault::DVTDaemonConnection::secondaryConnection().waitForOutstandingReplies(
            platform::seconds(60)))
        print("error the daemon left a request unanswered");
    print("ubiquity lookups " + std::to_string(ubiquity::lookUpCount()) + " stops " +
          std::to_string(ubiquity::stopCount()));
    Driftvault::DVTSetRecordObserver(nullptr);
    logSink.remove();
    return ok ? 0 : 1;
}
