// The identity stand-in's two servers, its script of answers and its record.
#include <testing/identity/standin.h>

#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <foundation/url.h>

#include <security/trust.h>

#include <sstream>

namespace testing_identity {

using platform::Value;
using testing_http::Reply;

namespace {

// Runs two local TLS servers that play a sign-in proxy and a token provider, with faults chosen by
// Options. parseArguments builds the Options; Standin::start brings up the provider first, because
// the proxy's redirect and the written settings need its port. It then writes preferences and
// plists, from which a client, or another process through Endpoints::read, learns the addresses.
// Routes that take part in an exchange record the request before choosing a reply, so a caller
// holding a reply can already look for its entry. The mutex guards the request list and the record
// file's rewriting.
platform::Error usage(const std::string &text) { return platform::Error::make("identity-standin", 1, text); }

// Matches the whole name, case included. An unknown name gives nullopt rather than a default, so
// parseArguments can refuse it instead of running a different scenario.
std::optional<ProxyVariant> proxyVariant(const std::string &name) {
    static const std::map<std::string, ProxyVariant> names{
        {"ev", ProxyVariant::EV},
        {"wrong-organization", ProxyVariant::WrongOrganization},
        {"no-ev", ProxyVariant::NoEVPolicy},
        {"untrusted", ProxyVariant::UntrustedChain},
        {"basic-challenge", ProxyVariant::BasicChallenge},
        {"no-redirect", ProxyVariant::NoRedirect},
        {"refused", ProxyVariant::Refused}};
    auto it = names.find(name);
    return it == names.end() ? std::nullopt : std::optional<ProxyVariant>(it->second);
}

// Maps the part after the equals sign of an --answer value, so code=4xx looks up "4xx" and gives
// ClientError. Unknown names give nullopt.
std::optional<Answer> answerNamed(const std::string &name) {
    static const std::map<std::string, Answer> names{
        {"token", Answer::Token},     {"no-token", Answer::OkWithoutToken}, {"4xx", Answer::ClientError},
        {"5xx", Answer::ServerError}, {"malformed", Answer::MalformedJSON}, {"drop", Answer::DropMidBody},
        {"delay", Answer::Delay}};
    auto it = names.find(name);
    return it == names.end() ? std::nullopt : std::optional<Answer>(it->second);
}

// Assigning the headers replaces whatever Reply::text put there, leaving Content-Type as the one
// header set here. Calling value() on the written JSON relies on the value being one that JSON can
// hold.
Reply json(const Value &value, int status = 200) {
    Reply reply = Reply::text(platform::json::write(value).value(), status);
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

// An empty setting counts as unset: both a missing key and an empty string give the fallback.
std::string settingText(const char *key, const char *domain, const char *fallback) {
    auto value = platform::preferences::copyValue(key, domain);
    std::string text = value ? value->textOr() : std::string();
    return text.empty() ? std::string(fallback) : text;
}

platform::Status writePlist(const std::string &path, const Value &value) {
    // Keeps what stands before the last slash: "/Library/Kernwork/Client.plist" gives
    // "/Library/Kernwork". The path therefore needs a slash.
    const std::string folder = path.substr(0, path.rfind('/'));
    (void)platform::files::createFolder(folder);
    PLATFORM_TRY_ASSIGN(platform::Data bytes, platform::plist::write(value, platform::plist::Format::XML));
    return platform::files::writeAtomically(path, bytes);
}

} // namespace

// Splits a form body into decoded fields. When a name occurs twice the later value wins, so
// "a=1&a=2" gives a = "2".
std::map<std::string, std::string> formFields(const std::string &body) {
    std::map<std::string, std::string> fields;
    std::stringstream items(body);
    std::string item;
    while (std::getline(items, item, '&')) {
        // Skips the gaps that doubled or leading ampersands leave, so "a=1&&b=2" has two fields
        // and none with an empty name.
        if (item.empty())
            continue;
        auto equals = item.find('=');
        // Without an equals sign, find returns npos and substr takes the whole item: "d" becomes
        // the name d with an empty value.
        std::string name = item.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        // Plus signs must become spaces before percent-decoding. In "x%2By+z" the order gives "x+y
        // z"; decoding first would turn the escaped plus into a space as well.
        for (char &c : value)
            if (c == '+')
                c = ' ';
        // Text that does not percent-decode is kept as it came instead of dropping the field.
        fields[platform::percentDecode(name).value_or(name)] = platform::percentDecode(value).value_or(value);
    }
    return fields;
}

// Reads flags in pairs, each with one value, and stops at the first bad one with a usage error.
// Repeating a flag overwrites the earlier value, except that --answer adds up over different
// exchanges.
platform::Result<Options> parseArguments(const std::vector<std::string> &arguments) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &flag = arguments[i];
        // This check comes before the flag is looked at, so a lone unknown flag is reported as
        // lacking a value. It also keeps the ++i below within the vector.
        if (i + 1 >= arguments.size())
            return usage("missing value after " + flag);
        const std::string &value = arguments[++i];
        if (flag == "--proxy") {
            auto variant = proxyVariant(value);
            if (!variant)
                return usage("no proxy variant " + value);
            options.proxy = *variant;
        } else if (flag == "--answer") {
            // For "code=malformed" the equals sign is at 4, giving exchange "code" and answer name
            // "malformed". Without one, the answer is nullopt and the check below refuses the
            // argument.
            auto equals = value.find('=');
            const std::string exchange = value.substr(0, equals);
            auto answer = equals == std::string::npos ? std::nullopt : answerNamed(value.substr(equals + 1));
            // The exchange must be listed in kExchanges, since a misspelt one would otherwise sit
            // in the map unused while the real exchange went on answering with a token.
            if (std::find(kExchanges.begin(), kExchanges.end(), exchange) == kExchanges.end() || !answer)
                return usage("an answer is <exchange>=<answer>: " + value);
            options.answers[exchange] = *answer;
        } else if (flag == "--delay") {
            try {
                // std::stod throws both for text without a number and for a number out of range;
                // the catch turns either into the usage error.
                options.delaySeconds = std::stod(value);
            } catch (...) {
                return usage("no number of seconds: " + value);
            }
        } else if (flag == "--username") {
            options.username = value;
        } else if (flag == "--youtube-username") {
            options.youTubeUsername = value;
        } else {
            return usage("unknown option " + flag);
        }
    }
    return options;
}

// Reads back what start wrote, so a process other than the one running the servers can find them.
// The initializer is positional and must follow the order of the fields in Endpoints.
platform::Result<Endpoints> Endpoints::read() {
    PLATFORM_TRY_ASSIGN(platform::Data bytes, platform::files::readFile(kEndpointsPath));
    PLATFORM_TRY_ASSIGN(Value value, platform::plist::readValue(bytes));
    return Endpoints{value["proxyHost"].textOr(), value["providerPage"].textOr(),
                     value["redirectURI"].textOr(), value["code"].textOr(), value["tokenURL"].textOr()};
}

platform::Result<std::unique_ptr<Standin>> Standin::start(Options options) {
    auto standin = std::unique_ptr<Standin>(new Standin);
    standin->options_ = std::move(options);
    // The route handlers keep this raw pointer. It stays valid when the unique_ptr is moved to the
    // caller, because the object itself stays where it was allocated.
    Standin *self = standin.get();

    testing_http::Server::Options providerOptions;
    providerOptions.tls = true;
    standin->provider_ = testing_http::Server::start(providerOptions);
    auto &provider = *standin->provider_;
    // The port is known once the server has started, so each provider address is built after that.
    const std::string base = "https://127.0.0.1:" + std::to_string(provider.port());
    standin->endpoints_.providerPage = base + "/signin";
    standin->endpoints_.redirectURI = base + "/oauth2callback";
    standin->endpoints_.code = kSignInCode;
    standin->endpoints_.tokenURL = base + "/o/oauth2/token";

    // Turns an exchange's scripted answer into a reply. An exchange absent from the script gets
    // the normal token answer, so options need to name just the deviations. The lambda is copied
    // into the route handlers, which outlive this call.
    auto answer = [self](const std::string &exchange, const Value &tokens) {
        auto it = self->options_.answers.find(exchange);
        const Answer kind = it == self->options_.answers.end() ? Answer::Token : it->second;
        switch (kind) {
        case Answer::Token:
            return json(tokens);
        case Answer::OkWithoutToken:
            return json(Value::dictionary());
        case Answer::ClientError:
            return json(Value::dictionary({{"error", "invalid_grant"}}), 400);
        case Answer::ServerError:
            return json(Value::dictionary({{"error", "backend_error"}}), 500);
        case Answer::MalformedJSON:
            // The text ends where a value should stand, so the status is a success but the body
            // does not parse.
            return Reply::text("{\"access_token\": ", 200);
        case Answer::DropMidBody: {
            // The full token reply is built first and the fault is attached to it, so status and
            // headers are those of a success.
            Reply reply = json(tokens);
            reply.fault = std::make_shared<testing_http::Fault>(testing_http::Fault::dropResponseBody(6));
            return reply;
        }
        case Answer::Delay: {
            // The same reply as Token, held back by the fault: with delaySeconds 20 the client
            // gets its tokens after 20 seconds of the platform's time.
            Reply reply = json(tokens);
            reply.fault = std::make_shared<testing_http::Fault>(
                testing_http::Fault::delayedFor(platform::seconds(self->options_.delaySeconds)));
            return reply;
        }
        }
        // Reached if kind holds a value outside the cases above; it also gives the lambda a return
        // on every path.
        return json(tokens);
    };
    provider.route("GET", "/signin", Reply::text("<html><body>Sign in to continue</body></html>"));
    // One address serves two exchanges, told apart by grant_type. Anything other than
    // refresh_token, even a missing grant_type, is treated as the code exchange.
    provider.route("POST", "/o/oauth2/token", [self, answer](const testing_http::RecordedRequest &request) {
        self->record(request);
        auto form = formFields(request.body);
        if (form["grant_type"] == "refresh_token")
            return answer("refresh",
                          Value::dictionary({{"access_token", kIssuedAccessToken}, {"expires_in", 3600}}));
        Value tokens = Value::dictionary({{"access_token", kIssuedAccessToken},
                                          {"refresh_token", kIssuedRefreshToken},
                                          {"username", self->options_.username}});
        // The field is left out rather than sent empty, so a client can meet an answer without it.
        if (!self->options_.youTubeUsername.empty())
            tokens.set("youtube_username", self->options_.youTubeUsername);
        return answer("code", tokens);
    });
    provider.route("POST", "/accounts/legacy", [self, answer](const testing_http::RecordedRequest &request) {
        self->record(request);
        return answer("legacy", Value::dictionary({{"access_token", "legacy-auth-token-2"}}));
    });
    provider.route("POST", "/accounts/authtoken",
                   [self, answer](const testing_http::RecordedRequest &request) {
                       self->record(request);
                       return answer("authtoken", Value::dictionary({{"code", "legacy-auth-code-3"}}));
                   });

    testing_http::TestCertificates::LeafDescription leaf;
    // The certificate's organization follows the same preference domain the settings are written
    // to, so a test that sets EVCompanyName before start gets a matching certificate.
    leaf.organization = settingText("EVCompanyName", "com.corvane.Quintary", "Corvane Inc.");
    leaf.policyOIDs = {platform::security::extendedValidationPolicyOID()};
    // Each certificate variant alters one property of an otherwise good leaf: the organization,
    // the policy or the trust. A client's refusal can thus be traced to that single check.
    const ProxyVariant variant = standin->options_.proxy;
    if (variant == ProxyVariant::WrongOrganization)
        leaf.organization += " (not the maker)";
    if (variant == ProxyVariant::NoEVPolicy)
        leaf.policyOIDs.clear();
    leaf.untrusted = variant == ProxyVariant::UntrustedChain;
    testing_http::Server::Options proxyOptions;
    proxyOptions.tls = true;
    proxyOptions.certificates = testing_http::TestCertificates::makeDescribed(leaf);
    standin->proxy_ = testing_http::Server::start(proxyOptions);
    auto &proxy = *standin->proxy_;
    // The normal first answer sends the client to the provider's sign-in page. The certificate
    // variants keep this redirect, so with them it is the TLS side that differs.
    Reply first = Reply::redirect(302, standin->endpoints_.providerPage);
    if (variant == ProxyVariant::BasicChallenge) {
        first = Reply::text("authentication required", 401);
        first.headers = {{"WWW-Authenticate", "Basic realm=\"authproxy\""}};
    } else if (variant == ProxyVariant::NoRedirect) {
        first = Reply::text("<html><body>The proxy's own page</body></html>");
    }
    // The reply is captured by value, as the local is gone by the time a request comes.
    proxy.route("GET", kAuthorityPath, [self, first](const testing_http::RecordedRequest &request) {
        self->record(request);
        return first;
    });
    if (variant == ProxyVariant::Refused)
        proxy.refuse();
    // Set for the Refused variant too, so the settings still name an address for the client to
    // try.
    standin->endpoints_.proxyHost = "localhost:" + std::to_string(proxy.port());

    // The settings are written once both servers have ports. If a write fails, the early return
    // destroys the Standin, and its destructor stops both servers.
    PLATFORM_TRY(platform::preferences::setValue("AuthProxyHost", Value(standin->endpoints_.proxyHost),
                                                 "com.corvane.Quintary"));
    platform::preferences::synchronize("com.corvane.Quintary");
    PLATFORM_TRY(
        writePlist("/Library/Kernwork/Client.plist",
                   Value::dictionary({{"ClientID", "standin-client-id"},
                                      {"ClientSecret", kClientSecret},
                                      {"RedirectURI", standin->endpoints_.redirectURI},
                                      {"Scope", "https://mail.identity.test/scope"},
                                      {"AuthorizationURL", std::string("https://") + (kAuthorityPath + 1)},
                                      {"TokenURL", standin->endpoints_.tokenURL},
                                      {"LegacyLoginURL", base + "/accounts/legacy"},
                                      {"AuthTokenURL", base + "/accounts/authtoken"}})));
    const Endpoints &e = standin->endpoints_;
    PLATFORM_TRY(writePlist(kEndpointsPath, Value::dictionary({{"proxyHost", e.proxyHost},
                                                               {"providerPage", e.providerPage},
                                                               {"redirectURI", e.redirectURI},
                                                               {"code", e.code},
                                                               {"tokenURL", e.tokenURL}})));
    // Empties the record, so readRecord does not return the requests of an earlier run.
    PLATFORM_TRY(platform::files::writeAtomically(kRecordPath, platform::Data()));
    return standin;
}

// Stops the servers while the members are still alive, because the handlers reach the options, the
// mutex and the request list through a raw pointer.
Standin::~Standin() {
    if (proxy_)
        proxy_->stop();
    if (provider_)
        provider_->stop();
}

// Adds the request to the list and rewrites the whole file from it, one JSON object a line.
void Standin::record(const testing_http::RecordedRequest &request) {
    Value::Dictionary form;
    for (const auto &[name, value] : formFields(request.body))
        form[name] = Value(value);
    Value entry =
        Value::dictionary({{"method", request.method}, {"path", request.path}, {"form", Value(form)}});
    // The lock covers the file write as well. Otherwise two handlers could write in the opposite
    // order to their additions, and the older, shorter list would replace the newer one.
    std::lock_guard lock(mutex_);
    requests_.push_back(entry);
    std::string lines;
    for (const auto &r : requests_)
        lines += platform::json::write(r).value() + "\n";
    (void)platform::files::writeAtomically(kRecordPath, platform::Data(lines.begin(), lines.end()));
}

// Returns a copy made under the lock, so the caller can go through it while handlers add more.
std::vector<Value> Standin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Gives an empty list when the file cannot be read. Lines that do not parse are skipped, so a
// position in the result need not be a line number.
std::vector<Value> readRecord() {
    std::vector<Value> requests;
    auto bytes = platform::files::readFile(kRecordPath);
    if (!bytes.ok())
        return requests;
    std::stringstream lines(std::string(bytes->begin(), bytes->end()));
    std::string line;
    while (std::getline(lines, line))
        if (auto value = platform::json::read(line); value.ok())
            requests.push_back(*value);
    return requests;
}

} // namespace testing_identity
