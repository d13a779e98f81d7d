// push-standin: the push daemon, run as its own process (it holds "com.corvane.push.daemon" in the
// root's entitlements table).
//   push-standin [--port NAME] [--token-after SECONDS | --no-token] [--timeout SECONDS] COMMAND...
// Connects to the port (by default the history push agent's, which starts the agent through the
// launcher), delivers the public token at once unless told otherwise, runs the commands in order and
// ends once the connection has taken in everything it was sent. Commands:
//   token                       the public token, now
//   topic-token TOPIC [ID]      a token for a topic
//   push TOPIC [JSON]           one message (payload a JSON object, default {})
//   burst TOPIC COUNT THREADS   COUNT messages from THREADS threads at once
//   wait-topics                 until the enabled topics are known; prints "topics A,B"
//   wait-requests N             until N token requests came; prints "request TOPIC [ID]" for each
//   flush                       until the connection took in everything; prints "flushed"
//   -                           further commands from standard input, one a line, until its end
// Every command prints "ok" or its own line when it is done, or "error: ..." when it failed.
#include <testing/push/standin.h>

#include <foundation/json.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace platform;
using testing_push::PushStandin;

namespace {

int usage() {
    std::fprintf(stderr, "usage: push-standin [--port NAME] [--token-after SECONDS | --no-token] "
                         "[--timeout SECONDS] COMMAND...\n");
    return 2;
}

void say(const std::string &line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::optional<size_t> count(const std::string &text) {
    char *end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        return std::nullopt;
    return n;
}

class Runner {
public:
    Runner(PushStandin &standin, Duration timeout) : standin_(standin), timeout_(timeout) {}

    // False when the command failed (after saying why).
    bool run(const std::vector<std::string> &command) {
        std::string failure = runOne(command);
        if (failure.empty())
            return true;
        say("error: " + failure);
        return false;
    }

private:
    std::string runOne(const std::vector<std::string> &c) {
        const std::string &name = c.at(0);
        if (name == "token" && c.size() == 1)
            return done(standin_.deliverPublicToken());
        if (name == "topic-token" && (c.size() == 2 || c.size() == 3))
            return done(standin_.deliverToken(c[1], c.size() == 3 ? std::optional(c[2]) : std::nullopt,
                                              PushStandin::defaultToken()));
        if (name == "push" && (c.size() == 2 || c.size() == 3)) {
            Value payload = Value::dictionary();
            if (c.size() == 3) {
                auto parsed = json::read(c[2]);
                if (!parsed.ok() || !parsed->isDictionary())
                    return "the payload must be a JSON object";
                payload = std::move(parsed).value();
            }
            return done(standin_.deliverMessage(c[1], payload));
        }
        if (name == "burst" && c.size() == 4) {
            auto n = count(c[2]), threads = count(c[3]);
            if (!n || !threads)
                return "burst TOPIC COUNT THREADS";
            say("sent " + std::to_string(standin_.deliverBurst(c[1], *n, *threads)));
            return {};
        }
        if (name == "wait-topics" && c.size() == 1) {
            if (!standin_.waitForEnabledTopics(timeout_))
                return "no enabled topics came";
            std::string list;
            for (const auto &topic : standin_.enabledTopics().value_or(std::vector<std::string>{}))
                list += (list.empty() ? "" : ",") + topic;
            say("topics " + list);
            return {};
        }
        if (name == "wait-requests" && c.size() == 2) {
            auto n = count(c[1]);
            if (!n)
                return "wait-requests N";
            if (!standin_.waitForTokenRequests(*n, timeout_))
                return "fewer token requests came";
            for (const auto &request : standin_.tokenRequests())
                say("request " + request.topic + (request.identifier ? " " + *request.identifier : ""));
            return {};
        }
        if (name == "flush" && c.size() == 1) {
            if (!standin_.flush(timeout_))
                return "the connection ended before it took everything in";
            say("flushed");
            return {};
        }
        return "unknown command: " + name;
    }
    static std::string done(const Status &status) {
        if (!status.ok())
            return status.error().localizedDescription();
        say("ok");
        return {};
    }

    PushStandin &standin_;
    Duration timeout_;
};

} // namespace

int main(int argc, char **argv) {
    PushStandin::Options options;
    Duration timeout = seconds(60);
    std::vector<std::vector<std::string>> script;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = argv[++i];
        } else if (arg == "--token-after" && i + 1 < argc) {
            options.publicToken = testing_push::PublicTokenTiming::Later;
            options.tokenDelay = seconds(std::atof(argv[++i]));
        } else if (arg == "--no-token") {
            options.publicToken = testing_push::PublicTokenTiming::Never;
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeout = seconds(std::atof(argv[++i]));
        } else if (arg == "-") {
            script.push_back({"-"});
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            // A command and its operands, up to the next command word.
            static const std::vector<std::string> commands = {"token",       "topic-token",   "push", "burst",
                                                              "wait-topics", "wait-requests", "flush"};
            if (std::find(commands.begin(), commands.end(), arg) != commands.end() || script.empty() ||
                script.back() == std::vector<std::string>{"-"})
                script.push_back({arg});
            else
                script.back().push_back(arg);
        }
    }
    auto standin = PushStandin::connect(options);
    if (!standin.ok()) {
        std::fprintf(stderr, "push-standin: %s\n", standin.error().localizedDescription().c_str());
        return 1;
    }
    Runner runner(**standin, timeout);
    bool ok = true;
    for (const auto &command : script) {
        if (command == std::vector<std::string>{"-"}) {
            for (std::string line; std::getline(std::cin, line);)
                if (auto w = words(line); !w.empty())
                    ok = runner.run(w) && ok;
            continue;
        }
        ok = runner.run(command) && ok;
    }
    // A frame read after its sender ended is refused: stay until the agent has everything.
    if (!(*standin)->flush(timeout)) {
        std::fprintf(stderr, "push-standin: the connection ended before it took everything in\n");
        return 1;
    }
    return ok ? 0 : 1;
}
