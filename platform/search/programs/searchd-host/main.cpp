// searchd-host <module> [--cancel-at N] <query>...: the search service's side of a datastore
// plug-in, for tests, demos and benchmarks. It loads the module (a device path, or a name under
// "/System/Library/Search/Plugins/<name>.so"), makes its principal class by name, prints its domains
// and their display identifiers, runs every query at once, each on a thread of its own (with
// --cancel-at, each query's cancellation flips at that check), and then prints per query, in the
// order given: "query <text>", one "append <domain> <count>" per append with its "result <title> |
// <subtitle> | <url>" lines, and "checks <n>". System-log lines at warning level or above are printed
// as they come ("log <level> <sender>: <text>"). Exit 0, 1 when the module fails, 2 on bad arguments.
#include <search/datastore.h>

#include <foundation/text.h>

#include <foundation/log.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex printMutex;

void print(const std::string &line) {
    std::lock_guard lock(printMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: searchd-host <module> [--cancel-at N] <query>...\n");
        return 2;
    }
    std::string module = argv[1];
    if (module.find('/') == std::string::npos)
        module = "/System/Library/Search/Plugins/" + module + ".so";
    int cancelAt = 0;
    std::vector<std::string> texts;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--cancel-at" && i + 1 < argc) {
            auto n = platform::parseInt64(argv[++i]);
            if (!n || *n < 0) {
                std::fprintf(stderr, "searchd-host: --cancel-at takes a count\n");
                return 2;
            }
            cancelAt = static_cast<int>(*n);
        } else {
            texts.push_back(arg);
        }
    }
    // What the datastore warns about reaches the output as it happens.
    auto logSink = platform::log::addSink([](const platform::log::Record &record) {
        if (record.output == platform::log::Output::SystemLog &&
            record.level <= platform::log::Level::Warning)
            print("log " + std::to_string(static_cast<int>(record.level)) + " " + record.sender + ": " +
                  record.text);
    });
    auto name = search::JRXLoadDatastoreModule(module);
    if (!name.ok()) {
        print("error " + name.error().localizedDescription());
        return 1;
    }
    auto datastore = search::JRXMakeDatastore(*name);
    if (!datastore) {
        print("error no class " + *name);
        return 1;
    }
    std::string domains = "domains [";
    for (int domain : datastore->searchDomains())
        domains += (domains.size() > 9 ? ", " : "") + std::to_string(domain);
    print(domains + "]");
    for (int domain : datastore->searchDomains())
        print("display " + std::to_string(domain) + " " + datastore->displayIdentifierForDomain(domain));
    std::fflush(stdout);

    std::vector<std::unique_ptr<search::JRXSearchQuery>> queries;
    std::vector<std::unique_ptr<search::JRXSearchResultsPipe>> pipes;
    std::vector<std::thread> threads;
    for (const auto &text : texts) {
        queries.push_back(std::make_unique<search::JRXSearchQuery>(text));
        queries.back()->cancelAtCheck(cancelAt);
        pipes.push_back(std::make_unique<search::JRXSearchResultsPipe>());
    }
    for (size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] { datastore->performQuery(*queries[i], *pipes[i]); });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < texts.size(); ++i) {
        print("query " + texts[i]);
        for (const auto &append : pipes[i]->appends()) {
            print("append " + std::to_string(append.domain) + " " + std::to_string(append.results.size()));
            for (const auto &r : append.results)
                print("result " + r.title + " | " + r.subtitle + " | " + r.url);
        }
        print("checks " + std::to_string(queries[i]->checks()));
    }
    std::fflush(stdout);
    return 0;
}
