// Script constructors and the default account and application.
#include <testing/signon/standin.h>

namespace testing_signon {

Account demoAccount() { return {"demo", kProductionRealm, "demo-password", 1000001, false}; }
Application demoApplication() { return {4242, "demo-app-key"}; }

namespace {
// Fields a constructor does not set afterwards keep their defaults, so a reader of a script must
// look at kind first.
Script of(Script::Kind kind) {
    Script s;
    s.kind = kind;
    return s;
}
} // namespace

Script Script::serviceError(int64_t code, std::optional<std::string> em, std::optional<std::string> ed) {
    Script s = of(Kind::ServiceError);
    s.code = code;
    s.em = std::move(em);
    s.ed = std::move(ed);
    return s;
}
Script Script::emptyResponse() { return of(Kind::EmptyResponse); }
Script Script::noResponse() { return of(Kind::NoResponse); }
Script Script::notPlist() { return of(Kind::NotPlist); }
Script Script::nonDictionaryRoot() { return of(Kind::NonDictionaryRoot); }
Script Script::httpStatus(int status, std::string body) {
    Script s = of(Kind::HTTPStatus);
    s.status = status;
    s.body = std::move(body);
    return s;
}
Script Script::upperCaseChecksum() { return of(Kind::UpperCaseChecksum); }
Script Script::wrongPrincipal(std::string user, std::string realm) {
    Script s = of(Kind::WrongPrincipal);
    s.user = std::move(user);
    s.realm = std::move(realm);
    return s;
}
Script Script::tgtWithout(std::string key) {
    Script s = of(Kind::TGTWithout);
    s.missingKey = std::move(key);
    return s;
}
Script Script::wrongKey() { return of(Kind::WrongKey); }
// The release is shared, not owned: queueing this script several times copies the pointer, so one
// release object governs all the copies.
Script Script::held(std::shared_ptr<testing_http::Release> release) {
    Script s = of(Kind::Held);
    s.release = std::move(release);
    return s;
}
// bytes is the step size here, but the other kinds that set it give it their own meaning.
Script Script::dripped(size_t bytesPerStep, platform::Duration interval) {
    Script s = of(Kind::Dripped);
    s.bytes = bytesPerStep;
    s.interval = interval;
    return s;
}
Script Script::cutMidBody(size_t bytes) {
    Script s = of(Kind::CutMidBody);
    s.bytes = bytes;
    return s;
}
Script Script::refused() { return of(Kind::Refused); }
Script Script::rotation(KeyId to, std::optional<std::string> dp) {
    Script s = of(Kind::Rotation);
    s.rotateTo = to;
    s.dp = std::move(dp);
    return s;
}
Script Script::raw(std::string body) {
    Script s = of(Kind::Raw);
    s.body = std::move(body);
    return s;
}

Script Script::endlessBody() { return of(Kind::EndlessBody); }
Script Script::declaredLength(size_t bytes) {
    Script s = of(Kind::DeclaredLength);
    s.bytes = bytes;
    return s;
}

} // namespace testing_signon
