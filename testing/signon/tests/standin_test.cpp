// The stand-in as a whole: its device-root overrides, the port and TLS options, and the program.
#include "signon_client.h"

#include <testing/temp_device_root.h>

#include <foundation/preferences.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace signon_test;
using testing_signon::Standin;

// Covers what surrounds the exchanges: the preferences and anchor file written into a device root,
// the choice of port and TLS, and the separate program with its printed address and its exit. The
// first two tests run a Standin inside the test process; the last starts the program as a child
// and reaches it only through a pipe, HTTP, the file system and a signal.
constexpr const char *kDomain = "com.corvane.velqin.ds.zenthra.mobile.external";

TEST(SignonStandin, WritesTheLibraryOverridesAndItsRootIntoTheDeviceRoot) {
    testing_support::TempDeviceRoot root;
    namespace prefs = platform::preferences;
    // These values are stored before the install so that it has something to clear: the first two
    // must be gone afterwards, the recent user name must survive.
    ASSERT_TRUE(prefs::setValue("ZTMDSKeyVersionKey-PRODUCTION", Value("1"), kDomain).ok());
    ASSERT_TRUE(prefs::setValue("PublicKeyCertificateNameKey-PRODUCTION", Value("old next"), kDomain).ok());
    ASSERT_TRUE(prefs::setValue("ZTMRecentUserName", Value("demo"), kDomain).ok());
    auto standin = Standin::start();
    ASSERT_TRUE(standin->installIntoDeviceRoot().ok());
    // Drops cached preferences so that the checks below read what the install wrote.
    prefs::resetCache();
    // A rotation stored by an earlier stand-in is forgotten; the library's own values stay.
    EXPECT_FALSE(prefs::copyValue("ZTMDSKeyVersionKey-PRODUCTION", kDomain));
    EXPECT_FALSE(prefs::copyValue("PublicKeyCertificateNameKey-PRODUCTION", kDomain));
    EXPECT_EQ(prefs::copyValue("ZTMRecentUserName", kDomain), Value("demo"));
    EXPECT_EQ(prefs::copyValue("ZTMLocalTestEndPointHost", kDomain), Value("127.0.0.1"));
    EXPECT_EQ(prefs::copyValue("ZTMLocalTestEndPointPort", kDomain),
              Value(static_cast<int64_t>(standin->port())));
    auto servers = prefs::copyValue("ZTMRealmServers", kDomain);
    ASSERT_TRUE(servers);
    EXPECT_EQ((*servers)["PRODUCTION"].textOr(), "127.0.0.1:" + std::to_string(standin->port()) + "/ztmob");
    EXPECT_EQ((*servers)["ACCEPTANCETESTNEW"].textOr(), standin->realmServerBase());
    auto certificates = prefs::copyValue("ZTMDefaultPublicKeyCertificates", kDomain);
    ASSERT_TRUE(certificates);
    EXPECT_EQ((*certificates)["production"].textOr(),
              testing_signon::key(KeyId::Production).certificateBase64);
    EXPECT_EQ((*certificates)["other"].textOr(), testing_signon::key(KeyId::Other).certificateBase64);
    EXPECT_EQ(root.readFile(Standin::anchorDevicePath()), testing_signon::testRootPEM());
}

TEST(SignonStandin, ServesOnAChosenPortAndOverTLS) {
    uint16_t port = 0;
    {
        auto first = Standin::start();
        port = first->port();
        EXPECT_EQ(first->baseURL(), "http://127.0.0.1:" + std::to_string(port));
    }
    Standin::Options chosen;
    chosen.port = port;
    auto again = Standin::start(chosen);
    EXPECT_EQ(again->port(), port);

    testing_support::TempDeviceRoot root;
    Standin::Options tls;
    tls.tls = true;
    auto secure = Standin::start(tls);
    EXPECT_EQ(secure->baseURL().rfind("https://", 0), 0u);
    httplib::SSLClient client("localhost", secure->port());
    client.set_ca_cert_path(secure->http().anchorPath().c_str());
    auto result = client.Post("/ztmob/profileservice/authenticate", authenticateBody(initialToken()),
                              "text/x-xml-plist");
    ASSERT_TRUE(result);
    EXPECT_NE(result->body.find("<key>pt</key>"), std::string::npos);
    EXPECT_TRUE(secure->requests().at(0).token);

    // With trustTLS off there is no anchor file to hand to a client, so the path is empty.
    tls.trustTLS = false;
    EXPECT_TRUE(Standin::start(tls)->http().anchorPath().empty());
}

TEST(SignonStandin, ProgramPrintsItsAddressServesAndStopsOnSignal) {
    testing_support::TempDeviceRoot root;
    const std::string dir = root.path() + "/served";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's standard output becomes the pipe, which is how the parent learns the port
        // the program was given for "--port 0".
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(SIGNON_STANDIN_PROGRAM, SIGNON_STANDIN_PROGRAM, "--port", "0", "--device-root", dir.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers and
        // buffered output the child inherited from the test process.
        _exit(127);
    }
    // While the parent held its own write end, a child that died early would leave fgets waiting,
    // since the pipe would never report its end.
    close(out[1]);
    FILE *lines = fdopen(out[0], "r");
    char buffer[256] = {};
    ASSERT_NE(fgets(buffer, sizeof buffer, lines), nullptr);
    std::string address(buffer);
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    const int port = std::stoi(address.substr(17));

    httplib::Client client("127.0.0.1", port);
    auto result = client.Post("/profileservice/authenticate", "x", "text/x-xml-plist");
    ASSERT_TRUE(result);
    // The body "x" is no valid request, so a 400 shows that the program reads requests and does
    // not merely accept connections.
    EXPECT_EQ(result->status, 400);
    std::ifstream anchor(dir + Standin::anchorDevicePath());
    EXPECT_TRUE(anchor.good());

    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A process killed by SIGTERM itself would not count as exited, so this needs the program to
    // catch the signal and end with 0.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fclose(lines);
}

} // namespace
