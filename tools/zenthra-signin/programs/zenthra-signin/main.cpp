// zenthra-signin: signs a user in through the sign-on library and verifies the ticket.
//   zenthra-signin (--with-standin | --device-root DIR) --realm R --user U --password-file F
//                  [--app-id N] [--app-key K] [--timeout S]
// --with-standin runs a sign-on stand-in in this process under a fresh device root; --device-root
// uses the overrides a running stand-in wrote there. The password is read from the first line of
// F, never from the arguments. Prints the ticket, then "verified: pid=<n>"; an error prints
// "error <code>: <text>" and exits 1; bad arguments exit 2.
#include "signin_session.h"

#include <Zenthra/ZTMZenthra.h>

#include <testing/signon/standin.h>

#include <foundation/device_root.h>
#include <foundation/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: zenthra-signin (--with-standin | --device-root DIR) --realm R --user U "
                         "--password-file F [--app-id N] [--app-key K] [--timeout S]\n");
    return 2;
}

std::optional<std::string> readPassword(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// A device root of its own for an in-process stand-in; removed again when the program ends.
std::optional<std::string> makeTemporaryRoot() {
    std::string pattern = "/tmp/zenthra-signin.XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::nullopt;
    return pattern;
}

} // namespace

int main(int argc, char **argv) {
    bool withStandin = false;
    std::string deviceRoot, passwordFile;
    SigninOptions options;
    options.appID = testing_signon::demoApplication().appID;
    options.appIDKey = testing_signon::demoApplication().appIDKey;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--with-standin") {
            withStandin = true;
        } else if (arg == "--device-root" && hasValue) {
            deviceRoot = argv[++i];
        } else if (arg == "--realm" && hasValue) {
            options.realm = argv[++i];
        } else if (arg == "--user" && hasValue) {
            options.user = argv[++i];
        } else if (arg == "--password-file" && hasValue) {
            passwordFile = argv[++i];
        } else if (arg == "--app-id" && hasValue) {
            char *end = nullptr;
            options.appID = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0')
                return usage();
        } else if (arg == "--app-key" && hasValue) {
            options.appIDKey = argv[++i];
        } else if (arg == "--timeout" && hasValue) {
            char *end = nullptr;
            options.timeout = std::strtod(argv[++i], &end);
            if (*end != '\0')
                return usage();
        } else {
            return usage();
        }
    }
    if (withStandin == !deviceRoot.empty() || options.realm.empty() || options.user.empty() ||
        passwordFile.empty())
        return usage();
    auto password = readPassword(passwordFile);
    if (!password) {
        std::fprintf(stderr, "zenthra-signin: can't read the password file\n");
        return 2;
    }
    options.password = *password;

    if (withStandin) {
        auto root = makeTemporaryRoot();
        if (!root) {
            std::fprintf(stderr, "zenthra-signin: can't make a device root\n");
            return 1;
        }
        deviceRoot = *root;
    }
    setenv("DEVICE_ROOT", deviceRoot.c_str(), 1);
    if (auto layout = platform::device::prepareLayout(); !layout.ok()) {
        std::fprintf(stderr, "zenthra-signin: %s\n", layout.error().description().c_str());
        return 1;
    }
    std::unique_ptr<testing_signon::Standin> standin;
    if (withStandin) {
        standin = testing_signon::Standin::start();
        if (auto installed = standin->installIntoDeviceRoot(); !installed.ok()) {
            std::fprintf(stderr, "zenthra-signin: %s\n", installed.error().description().c_str());
            return 1;
        }
    }

    SigninOutcome outcome = runSignin(options);
    if (standin) {
        standin->stop();
        std::error_code ignored;
        std::filesystem::remove_all(deviceRoot, ignored);
    }
    if (outcome.ticket)
        std::printf("%s\n", outcome.ticket->c_str());
    if (outcome.error) {
        std::printf("error %lld: %s\n", static_cast<long long>(outcome.error->code()),
                    outcome.error->localizedDescription().c_str());
        return 1;
    }
    std::printf("verified: pid=%s\n", outcome.pid ? platform::format("%@", *outcome.pid).c_str() : "(null)");
    return 0;
}
