// The request decoders: every bound and every field kind is checked before a request is acted on.
#include <gantreyd/protocol.h>
#include <gantreyd/requests.h>

#include <gtest/gtest.h>

using namespace gantreyd;
using platform::Value;

namespace {

// Builds `depth` dictionaries one inside the other, counting the empty innermost one. For example,
// nested(3) runs the loop twice and gives {inner: {inner: {}}}. A depth of 0 gives the same as 1.
Value nested(size_t depth) {
    Value v = Value::dictionary();
    for (size_t i = 1; i < depth; ++i)
        v = Value::dictionary({{"inner", v}});
    return v;
}

// The message itself is one more level around the dictionary. So nested(kMaximumDepth - 1) makes a
// message of exactly kMaximumDepth levels, the deepest accepted, and nested(kMaximumDepth) makes
// one level too many.
Value alert(Value dictionary) {
    return Value::dictionary(
        {{key::kRequest, request::kCreateAlert}, {key::kDictionary, std::move(dictionary)}});
}

TEST(RequestsTest, DecodersHoldEveryRequestToItsBoundsAndKinds) {
    // The bound is inclusive: a text of this length passes and one more byte is refused. Keys are
    // held to the same bound as values, which is why a case below puts the overlong text in the
    // key.
    const std::string longest(kMaximumTextBytes, 'x');
    // A table of messages built by hand, since the typed requests could not express most of the
    // wrong ones. The refused ones have a missing or empty field, a value of the wrong kind, such
    // as the text "yes" for a boolean or 3.5 for integer flags, or a number out of range, such as
    // assertion -1 or pid 0. Accepted neighbours, like the plain launch, show that it is the
    // changed field that matters. A new field or bound belongs here with a case on each side of
    // it.
    struct Case {
        const char *name;
        Value message;
        bool accepted;
    } cases[] = {
        {"not a dictionary", Value::array(), false},
        {"no request name", Value::dictionary({{key::kIdentifier, "a"}}), false},
        {"unknown request", Value::dictionary({{key::kRequest, "reboot"}}), false},
        {"subscribe", Value::dictionary({{key::kRequest, request::kSubscribe}}), true},
        {"launch", Value::dictionary({{key::kRequest, request::kLaunch}, {key::kIdentifier, "com.a"}}), true},
        {"launch without identifier", Value::dictionary({{key::kRequest, request::kLaunch}}), false},
        {"launch with empty identifier",
         Value::dictionary({{key::kRequest, request::kLaunch}, {key::kIdentifier, ""}}), false},
        {"launch with options not a dictionary",
         Value::dictionary(
             {{key::kRequest, request::kLaunch}, {key::kIdentifier, "com.a"}, {key::kOptions, 1}}),
         false},
        {"open a URL", Value::dictionary({{key::kRequest, request::kOpenURL}, {key::kURL, "prefs:root=A"}}),
         true},
        {"open with sensitive not a boolean",
         Value::dictionary(
             {{key::kRequest, request::kOpenURL}, {key::kURL, "a:b"}, {key::kSensitive, "yes"}}),
         false},
        {"check-in identifier not a text",
         Value::dictionary({{key::kRequest, request::kCheckIn}, {key::kIdentifier, 7}}), false},
        {"assertion with a real flag",
         Value::dictionary(
             {{key::kRequest, request::kAcquireAssertion}, {key::kIdentifier, "a"}, {key::kFlags, 3.5}}),
         false},
        {"invalidate a negative assertion",
         Value::dictionary({{key::kRequest, request::kInvalidateAssertion}, {key::kAssertion, -1}}), false},
        {"alert at the depth bound", alert(nested(kMaximumDepth - 1)), true},
        {"alert past the depth bound", alert(nested(kMaximumDepth)), false},
        {"alert with the longest text", alert(Value::dictionary({{"AlertHeader", longest}})), true},
        {"alert with a longer text", alert(Value::dictionary({{"AlertHeader", longest + "x"}})), false},
        {"alert with a longer key", alert(Value::dictionary({{longest + "x", 1}})), false},
        {"alert with a negative time-out",
         Value::dictionary({{key::kRequest, request::kCreateAlert}, {key::kTimeout, -1.0}}), false},
        {"alert with a time-out past a year",
         Value::dictionary({{key::kRequest, request::kCreateAlert}, {key::kTimeout, 1e12}}), false},
        {"wait without an alert", Value::dictionary({{key::kRequest, request::kWaitForAlert}}), false},
        {"announce",
         Value::dictionary(
             {{key::kRequest, request::kAnnounce}, {key::kProcessIdentifier, 10}, {key::kState, 8}}),
         true},
        {"announce pid 0",
         Value::dictionary(
             {{key::kRequest, request::kAnnounce}, {key::kProcessIdentifier, 0}, {key::kState, 8}}),
         false},
        {"answer with a field not a text",
         Value::dictionary({{key::kRequest, request::kAnswerAlert},
                            {key::kAlert, 1},
                            {key::kResponse, 1},
                            {key::kFields, Value::array({1})}}),
         false},
        {"deny an unknown kind",
         Value::dictionary(
             {{key::kRequest, request::kDeny}, {key::kKind, "alerts"}, {key::kIdentifier, "a"}}),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeRequest(c.message);
        // The error may be asked for only when decoding failed, so the failure text is chosen by
        // ok() first.
        EXPECT_EQ(decoded.ok(), c.accepted) << (decoded.ok() ? "" : decoded.error().description());
        if (!decoded.ok()) {
            // Every refusal carries the same code, whichever rule was broken. The server test sees
            // this code come back to the client as the result of a malformed request.
            EXPECT_EQ(decoded.error().code(), EINVAL);
        }
    }
}

// Encodes a typed request, decodes it and encodes the outcome again. A field that the encoder and
// decoder treat differently, by key or by kind, shows up as a refusal or as two unequal encodings.
TEST(RequestsTest, EveryRequestSurvivesItsOwnEncoding) {
    // Most fields have values unlike their likely defaults, such as flags 3 beside reason 4 or a
    // time-out of 2.5, so that a dropped, swapped or rounded field cannot go unnoticed. A new
    // request type should get an entry here, with its optional fields filled in.
    const Request requests[] = {
        SubscribeRequest{},
        LaunchRequest{"com.a", Value::dictionary({{kActivateSuspendedOption, true}})},
        OpenURLRequest{"prefs:root=A", true},
        ProcessIdentifierRequest{"com.a"},
        CheckInRequest{"com.a"},
        AcquireAssertionRequest{"com.corvane.Maps", 3, 4, "com.corvane.Maps.launchFromPellit"},
        InvalidateAssertionRequest{9},
        CreateAlertRequest{Value::dictionary({{"AlertHeader", "H"}}), 0x10000, 2.5},
        WaitForAlertRequest{1},
        CancelAlertRequest{1},
        AnnounceRequest{42, 8, "com.a", 1},
        ListAlertsRequest{},
        AnswerAlertRequest{1, 2, {"typed"}},
        DenyRequest{DenyRequest::Kind::Assertion, "com.a", false},
        StatusRequest{},
    };
    // Counts the requests classed as control requests; the bool adds 0 or 1.
    size_t control = 0;
    for (const auto &request : requests) {
        SCOPED_TRACE(requestName(request));
        auto decoded = decodeRequest(encode(request));
        // Fatal, because the lines below dereference the decoded request.
        ASSERT_TRUE(decoded.ok()) << decoded.error().description();
        // The index tells which alternative of the variant is held, so this checks that the
        // request came back as its own type before its contents are compared.
        EXPECT_EQ(decoded->index(), request.index());
        // The requests are compared through their encoded form, so a field that encode() itself
        // leaves out would not be noticed here.
        EXPECT_EQ(encode(*decoded), encode(request));
        control += isControlRequest(request);
    }
    // Pins which requests need the entitlement: adding a control request to the array means
    // raising this number, and one that loses its classification makes the test fail.
    EXPECT_EQ(control, 5u) << "announce, list, answer, deny and status";
}

} // namespace
