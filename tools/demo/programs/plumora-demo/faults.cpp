#include "faults.h"

#include <cctype>

namespace {

using testing_portal::Route;

constexpr int kRefusedStatus = 503;
// Enough refusals for every retry the clients make.
constexpr size_t kSignOnRefusals = 1000;

// A route left out of this table is neither listed nor accepted by --fault.
constexpr Route kRoutes[] = {Route::LoginWithDS,    Route::LoginWithToken, Route::Projects,
                             Route::ProjectDetails, Route::BugForm,        Route::FormResponse,
                             Route::StartResponse,  Route::DeleteResponse, Route::SaveAnswers,
                             Route::UpdateAnswer,   Route::MarkComplete,   Route::Acknowledge,
                             Route::FilerToken,     Route::Submit};

// "MarkComplete" -> "mark-complete", "LoginWithDS" -> "login-with-ds".
std::string callName(Route route) {
    std::string name;
    std::string_view camel = testing_portal::routeName(route);
    for (size_t i = 0; i < camel.size(); ++i) {
        char c = camel[i];
        bool upper = std::isupper(static_cast<unsigned char>(c));
        // A dash goes only before a capital that follows a non-capital. In "LoginWithDS" that is W
        // and D; S follows a capital, so "ds" stays together.
        bool startsWord = i > 0 && upper && !std::isupper(static_cast<unsigned char>(camel[i - 1]));
        if (startsWord)
            name += '-';
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

} // namespace

std::vector<std::string> faultableCalls() {
    std::vector<std::string> calls;
    for (Route route : kRoutes)
        calls.push_back(callName(route));
    calls.push_back("authenticate");
    calls.push_back("validate");
    return calls;
}

bool refuseCall(const std::string &call, testing_portal::PortalStandin &portal,
                testing_signon::Standin &signon) {
    for (Route route : kRoutes)
        if (callName(route) == call) {
            portal.fault(route, testing_portal::Fault::statusCode(kRefusedStatus));
            return true;
        }
    if (call == "authenticate" || call == "validate") {
        // A sign-on refusal is scripted for a set number of requests, unlike the portal's fault,
        // which is given no count here.
        signon.script(call == "authenticate" ? testing_signon::Endpoint::Authenticate
                                             : testing_signon::Endpoint::Validate,
                      testing_signon::Script::httpStatus(kRefusedStatus), kSignOnRefusals);
        return true;
    }
    return false;
}
