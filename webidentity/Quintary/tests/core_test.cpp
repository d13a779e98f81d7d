// The extension's decisions: the URL rebuilt onto the proxy, the proxy's certificate judged, the
// request read, the result's attachments and the title's geometry.
#include <Quintary/core.h>

#include <testing/device_environment.h>
#include <testing/http/certificates.h>

#include <security/certificate.h>
#include <security/trust.h>

#include <foundation/clock.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

namespace {

using platform::Value;

// Exercises the extension's decisions as plain function calls, with no connection and no web view.
// Where many inputs share one rule, a table lists them and the loop prints the case's name or URL
// on failure. The certificate cases create a CA and leaf at run time and judge them through a real
// trust object. gtest builds a new fixture for each test, so each one starts with its own env_.
class QuintaryCoreTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(QuintaryCoreTest, TheAuthorisationURLMovesOntoTheProxyWithItsAuthorityAsPath) {
    struct Case {
        const char *url;
        const char *rebuilt; // nullptr: refused
    };
    // The scheme becomes https, and the port, path, query and fragment are carried over. A URL
    // without a path gains no trailing slash. The three refused inputs have user information
    // before the host, no authority at all, and an empty host.
    const std::vector<Case> cases{
        {"https://accounts.example/o/auth?login_hint=ada%40x&scope=a#frag",
         "https://proxy.test/accounts.example/o/auth?login_hint=ada%40x&scope=a#frag"},
        {"https://accounts.example:8443/auth", "https://proxy.test/accounts.example:8443/auth"},
        {"http://accounts.example", "https://proxy.test/accounts.example"},
        {"https://evil.example@accounts.example/auth", nullptr},
        {"account:token", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto &c : cases) {
        auto url = platform::URL::fromString(c.url);
        // The refused inputs parse as URLs too, so the refusal comes from rebuildOntoProxy and not
        // from the parser.
        ASSERT_TRUE(url) << c.url;
        auto rebuilt = Quintary::rebuildOntoProxy(*url, "proxy.test");
        if (!c.rebuilt) {
            EXPECT_FALSE(rebuilt) << c.url;
            continue;
        }
        ASSERT_TRUE(rebuilt) << c.url;
        EXPECT_EQ(rebuilt->absoluteString(), c.rebuilt);
        // Checked apart from the text, to show that the parser also sees the proxy as the host and
        // the old authority as mere path.
        EXPECT_EQ(rebuilt->host(), "proxy.test");
    }
    // A stand-in's proxy setting carries its port; the request stays on that host.
    auto onPort = Quintary::rebuildOntoProxy(*platform::URL::fromString("https://accounts.example/auth?x=1"),
                                             "localhost:8443");
    ASSERT_TRUE(onPort);
    EXPECT_EQ(onPort->absoluteString(), "https://localhost:8443/accounts.example/auth?x=1");
    // The port stays in the rebuilt URL but is dropped for comparing hosts, since URL::host()
    // leaves it out.
    EXPECT_EQ(Quintary::proxyHostName("localhost:8443"), "localhost");
    EXPECT_EQ(Quintary::proxyHostName("authproxy.corvane.com"), "authproxy.corvane.com");
    EXPECT_EQ(Quintary::loggableURL(*platform::URL::fromString("https://p/a/b?login_hint=ada#x")),
              "https://p/a/b");
}

// The defaults are read before anything is stored. The last check shows that current() reads the
// preference anew on each call, so a stored host takes effect without a restart.
TEST_F(QuintaryCoreTest, SettingsFallBackToTheirDefaults) {
    EXPECT_EQ(Quintary::Settings::current().authProxyHost, "authproxy.corvane.com");
    EXPECT_EQ(Quintary::Settings::current().evCompanyName, "Corvane Inc.");
    (void)platform::preferences::setValue(Quintary::kAuthProxyHostKey, Value("localhost"),
                                          Quintary::kQuintaryDomain);
    platform::preferences::synchronize(Quintary::kQuintaryDomain);
    EXPECT_EQ(Quintary::Settings::current().authProxyHost, "localhost");
}

// A CA and a leaf signed by it, with the organisation and certificate-policy OID asked for.
struct Chain {
    platform::security::CertificateRef ca, leaf;
};
Chain makeChain(const std::string &organization, const std::string &policyOID) {
    testing_http::TestCertificates::LeafDescription leaf;
    leaf.organization = organization;
    if (!policyOID.empty())
        leaf.policyOIDs = {policyOID};
    auto certificates = testing_http::TestCertificates::makeDescribed(leaf);
    auto ca = platform::security::Certificate::fromPEM(certificates.caPEM);
    auto leafCertificate = platform::security::Certificate::fromPEM(certificates.leafPEM);
    // A PEM text that yields no certificate becomes a null pointer, so the caller's ASSERT fails
    // with the case's name instead of an empty vector being indexed.
    return {ca.empty() ? nullptr : ca[0], leafCertificate.empty() ? nullptr : leafCertificate[0]};
}

// Each refused case differs from the accepted one in a single point: organisation, policy, anchor
// or authentication method. A refusal therefore shows that this one condition is enough to fail
// the check.
TEST_F(QuintaryCoreTest, OnlyTheMakersEVCertificatePassesTheChallenge) {
    struct Case {
        const char *name;
        std::string organization;
        std::string policy;
        bool anchored;
        const char *method;
        bool accepted;
    };
    const std::string ev = platform::security::extendedValidationPolicyOID();
    const std::vector<Case> cases{
        {"the maker's EV leaf", "Corvane Inc.", ev, true, platform::net::kURLAuthenticationMethodServerTrust,
         true},
        {"wrong organisation", "Corvane Ltd.", ev, true, platform::net::kURLAuthenticationMethodServerTrust,
         false},
        {"no EV OID", "Corvane Inc.", "", true, platform::net::kURLAuthenticationMethodServerTrust, false},
        {"another policy OID", "Corvane Inc.", "1.2.3.4", true,
         platform::net::kURLAuthenticationMethodServerTrust, false},
        {"untrusted chain", "Corvane Inc.", ev, false, platform::net::kURLAuthenticationMethodServerTrust,
         false},
        {"not server trust", "Corvane Inc.", ev, true, platform::net::kURLAuthenticationMethodDefault, false},
    };
    for (const auto &c : cases) {
        Chain chain = makeChain(c.organization, c.policy);
        ASSERT_TRUE(chain.ca && chain.leaf) << c.name;
        // Only the leaf is handed over as the chain. Its CA comes in as an anchor below, and with
        // an empty anchor list the same leaf has no trusted root to lead to.
        auto trust = platform::security::Trust::create({chain.leaf},
                                                       platform::security::TrustPolicy::ssl("localhost"));
        ASSERT_TRUE(trust.ok()) << c.name;
        (*trust)->setAnchorCertificates(c.anchored ? std::vector<platform::security::CertificateRef>{chain.ca}
                                                   : std::vector<platform::security::CertificateRef>{});
        platform::net::URLProtectionSpace space;
        space.host = "localhost";
        space.authenticationMethod = c.method;
        space.serverTrust = *trust;
        EXPECT_EQ(Quintary::isMakersEVCertificate(space, "Corvane Inc."), c.accepted) << c.name;
    }
}

TEST_F(QuintaryCoreTest, TheRequestNamesItsFlowAndLogsOnlyItsKeys) {
    // The youTube value is false on purpose: the key's presence picks the flow, so the flag must
    // still come out true.
    auto video = Quintary::RequestInfo::fromUserInfo(
        Value::dictionary({{"description", "Sign in"}, {"username", "ada@x"}, {"youTube", false}}));
    EXPECT_TRUE(video.youTube) << "present, even as NO";
    EXPECT_EQ(video.username, "ada@x");
    // The line lists the keys but none of the values, so the username "ada@x" stays out of the
    // system log.
    EXPECT_EQ(video.logLine(),
              "KRNGoogleWebAuthServiceController extensionItem.userInfo {description, username, youTube}");
    auto mail = Quintary::RequestInfo::fromUserInfo(Value::dictionary({{"description", "Sign in"}}));
    EXPECT_FALSE(mail.youTube);
    EXPECT_FALSE(mail.username);
}

TEST_F(QuintaryCoreTest, AResultHasThreeOrFourAttachmentsOrIsAnError) {
    // Four keys go in and three attachments come out, because an empty youTubeUsername is left out
    // rather than treated as an error.
    auto three = Quintary::resultAttachments(Value::dictionary(
        {{"token", "t"}, {"refreshToken", "r"}, {"username", "u"}, {"youTubeUsername", ""}}));
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(*three, (Quintary::Attachments{{"token", "t"}, {"refreshToken", "r"}, {"username", "u"}}));
    auto four = Quintary::resultAttachments(Value::dictionary(
        {{"token", "t"}, {"refreshToken", "r"}, {"username", "u"}, {"youTubeUsername", "v"}}));
    ASSERT_TRUE(four.ok());
    // The optional name comes last, after the three required texts.
    EXPECT_EQ(four->back(), (std::pair<std::string, std::string>{"youTubeUsername", "v"}));
    // In turn: no dictionary at all, a missing username, an empty token, and a token that is a
    // number. All of them must give the same domain and code.
    for (const Value &incomplete :
         {Value(), Value::dictionary({{"token", "t"}, {"refreshToken", "r"}}),
          Value::dictionary({{"token", ""}, {"refreshToken", "r"}, {"username", "u"}}),
          Value::dictionary({{"token", 7}, {"refreshToken", "r"}, {"username", "u"}})}) {
        auto result = Quintary::resultAttachments(incomplete);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain(), "com.corvane.Quintary");
        EXPECT_EQ(result.error().code(), 1);
    }
}

TEST_F(QuintaryCoreTest, TheSpinnerTitleSizesAndLaysOutAroundTheLabel) {
    // The width of 160 is the label's 100 and the spinner's 20 with 40 to spare; the height is
    // that of the taller part.
    auto fitting = Quintary::spinnerTitleFittingSize({100, 22}, {20, 20});
    EXPECT_EQ(fitting.width, 160);
    EXPECT_EQ(fitting.height, 22);
    // The height of 23 is odd for a reason: centring leaves 1.5 above the spinner and 0.5 above
    // the label, and the expected 1 and 0 show both rounded down. The label starts at 35, which is
    // 10 past the spinner's right edge at 25.
    auto [spinner, label] = Quintary::spinnerTitleLayout({160, 23}, {5, 0, 20, 20}, {100, 22});
    EXPECT_EQ(spinner.x, 5);
    EXPECT_EQ(spinner.y, 1);
    EXPECT_EQ(label.x, 35);
    EXPECT_EQ(label.y, 0);
}

} // namespace
