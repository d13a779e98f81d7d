// The portal routes seen from a plain client: logins and the session, every data call and the
// state it leaves, the recorder and the scripts.
#include "portal_client.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using portal_test::errorCodes;
using portal_test::json;
using portal_test::kData;
using portal_test::PortalClient;
using testing_portal::FilerReply;
using testing_portal::LoginKind;
using testing_portal::LoginReply;
using testing_portal::PortalStandin;
using testing_portal::Route;

class PortalRoutes : public ::testing::Test {
protected:
    std::unique_ptr<PortalStandin> portal = PortalStandin::start();
    PortalClient c{*portal};
    int64_t participant = portal->participant().id;
};

TEST_F(PortalRoutes, AddressesPointAtTheTwoListeners) {
    // The ports are asked from the running portal instead of being fixed here, so the expected
    // addresses hold whichever ports it got. Of the addresses below, only the submit URL belongs
    // to the second listener.
    const std::string p = std::to_string(portal->portalPort());
    const std::string s = std::to_string(portal->submissionsPort());
    EXPECT_NE(p, s);
    EXPECT_EQ(portal->portalBase(), "http://127.0.0.1:" + p + "/feedback");
    EXPECT_EQ(portal->seedPortalURL(), "http://127.0.0.1:" + p + "/feedback/sp/");
    EXPECT_EQ(portal->hostRoot(), "http://127.0.0.1:" + p + "/");
    EXPECT_EQ(portal->filerTokenURL(12), "http://127.0.0.1:" + p + "/filer/get_token?Form_Response_ID=12");
    EXPECT_EQ(portal->submitURL(), "http://127.0.0.1:" + s + "/CusSeedSub/submit?version=1");
}

TEST_F(PortalRoutes, SignOnSetsASessionThatDataCallsNeed) {
    // Asked before any login, so that the 200 for the same address further down can only come from
    // the session.
    auto before = c.get(kData + "projects/101/plr_details.json");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 401);
    EXPECT_EQ(errorCodes(before), std::vector<int64_t>{16});

    // The ticket goes out percent-encoded: %2B is "+", %2F is "/" and %3D is "=", which gives the
    // "ST+abc/=" expected in the recorded cookie.
    auto login = c.signOn("ST%2Babc%2F%3D");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(json(login)["token"].textOr(), portal->participant().deviceToken);
    EXPECT_EQ(json(login)["participant_id"].asInt64(), participant);
    // An assertion that stops the test, because the next data call depends on the session the
    // client took from the login reply.
    ASSERT_FALSE(c.session.empty());

    auto after = c.get(kData + "projects/101/plr_details.json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(json(after)["project_name"].textOr(), "Velomar Seed");

    // The kit's HTTP parser percent-decodes header values before they are recorded.
    auto logins = portal->requests(Route::LoginWithDS);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(PortalStandin::cookies(logins[0]).at("myztinfo-uat"), "ST+abc/=");
    EXPECT_EQ(logins[0].method, "POST");
    EXPECT_EQ(portal->loginCount(LoginKind::SignOn), 1u);
}

TEST_F(PortalRoutes, SignOnChecksTheTicketAndDeviceTokenLoginChecksTheToken) {
    // Posted through the raw client so that no ticket cookie goes along. A login without a ticket
    // is refused with 403 and code 10, unlike a data call without a session, which gets 401 and
    // code 16.
    auto none = c.client().Post("/feedback/sp/login/with_ds", "", "application/json");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 403);
    EXPECT_EQ(errorCodes(none), std::vector<int64_t>{10});

    // From here only the listed ticket is accepted; without such a list the portal takes whichever
    // ticket comes, as the other tests rely on.
    portal->acceptTickets({"ST+good/="});
    EXPECT_EQ(c.signOn("ST-other")->status, 403);
    EXPECT_EQ(c.signOn("ST%2Bgood%2F%3D")->status, 200); // compared after percent-decoding

    EXPECT_EQ(c.signOnWithToken("wrong")->status, 403);
    auto good = c.signOnWithToken(portal->participant().deviceToken);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
    // A device token login answers with an empty object: the client already holds the token, and
    // the session comes beside the body.
    EXPECT_EQ(good->body, "{}");
    // Attempts include the refused login with "wrong", while the login count takes only the
    // successful one, hence 2 and 1.
    EXPECT_EQ(portal->loginAttempts(LoginKind::DeviceToken), 2u);
    EXPECT_EQ(portal->loginCount(LoginKind::DeviceToken), 1u);
    EXPECT_EQ(portal->requests(Route::LoginWithToken).back().body,
              "{\"device_token\":\"" + portal->participant().deviceToken + "\"}");
}

TEST_F(PortalRoutes, LoginReplyVariantsAreAnsweredOnceEachAsScripted) {
    const std::string token = portal->participant().deviceToken;
    const std::string id = std::to_string(participant);
    // `session` says whether the login must leave the client with a session. It follows the status
    // and not the body: a reply without a token, or wrapped in an array, still opens one, and the
    // 403 replies do not.
    struct Case {
        LoginReply reply;
        int status;
        std::string body;
        bool session;
    } cases[] = {
        {LoginReply::Normal, 200, "{\"participant_id\":" + id + ",\"token\":\"" + token + "\"}", true},
        {LoginReply::WithoutToken, 200, "{\"participant_id\":" + id + "}", true},
        {LoginReply::NullToken, 200, "{\"participant_id\":" + id + ",\"token\":null}", true},
        {LoginReply::WithoutParticipantID, 200, "{\"token\":\"" + token + "\"}", true},
        {LoginReply::Array, 200, "[{\"participant_id\":" + id + ",\"token\":\"" + token + "\"}]", true},
        {LoginReply::NotAParticipant, 403, "{\"errors\":[{\"code\":10,\"message\":\"Not a participant\"}]}",
         false},
        {LoginReply::OutdatedVersion, 403,
         "{\"errors\":[{\"code\":28,\"message\":\"Please update the application\"}]}", false},
        {LoginReply::NotAParticipantAndOutdated, 403,
         "{\"errors\":[{\"code\":10,\"message\":\"Not a participant\"},{\"code\":28,\"message\":\"Please "
         "update the "
         "application\"}]}",
         false},
    };
    for (const auto &k : cases) {
        // The 1 limits the script to a single login, so the second sign-on of the round already
        // meets the normal reply.
        portal->setLoginReply(LoginKind::SignOn, k.reply, 1);
        // The normal login that ends each round leaves a session behind. Without clearing it, a
        // refused login in the next round would seem to have opened one.
        c.session.clear();
        auto r = c.signOn();
        ASSERT_TRUE(r);
        // The number of the enum value is printed on failure, since the rows share these
        // expectations and would otherwise look alike.
        EXPECT_EQ(r->status, k.status) << static_cast<int>(k.reply);
        EXPECT_EQ(r->body, k.body) << static_cast<int>(k.reply);
        EXPECT_EQ(!c.session.empty(), k.session) << static_cast<int>(k.reply);
        // Used up: the next login is normal again.
        EXPECT_EQ(json(c.signOn())["token"].textOr(), token);
    }
    // Without a count the scripted reply stays in force, so both logins below are refused with
    // code 28.
    portal->setLoginReply(LoginKind::DeviceToken, LoginReply::OutdatedVersion);
    EXPECT_EQ(errorCodes(c.signOnWithToken(token)), std::vector<int64_t>{28});
    EXPECT_EQ(errorCodes(c.signOnWithToken(token)), std::vector<int64_t>{28});
}

TEST_F(PortalRoutes, SessionScriptsExpireNowOrForTheNextRequests) {
    ASSERT_EQ(c.signOn()->status, 200);
    const std::string details = kData + "projects/101/plr_details.json";
    // The loss covers the next two requests only and leaves the session itself intact: the third
    // call succeeds with the same cookie and no new login.
    portal->sessionLostFor(2);
    EXPECT_EQ(errorCodes(c.get(details)), std::vector<int64_t>{16});
    EXPECT_EQ(c.get(details)->status, 401);
    EXPECT_EQ(c.get(details)->status, 200);

    const std::string old = c.session;
    // Unlike the counted loss, this ends the session for good. Only a new login helps, and it must
    // hand out a different session from the old one.
    portal->expireSession();
    EXPECT_EQ(c.get(details)->status, 401);
    ASSERT_EQ(c.signOnWithToken(portal->participant().deviceToken)->status, 200);
    EXPECT_NE(c.session, old);
    EXPECT_EQ(c.get(details)->status, 200);
    // Refused calls are recorded too: three around the counted loss, one after the expiry and one
    // after the new login make 5.
    EXPECT_EQ(portal->requests(Route::ProjectDetails).size(), 5u);
}

TEST_F(PortalRoutes, FetchRoutesServeTheFixturesInTheShapesTheImportersRead) {
    ASSERT_EQ(c.signOn()->status, 200);
    auto projects =
        c.get(kData + "projects.json?s1=1.is_public.eq~true&s2=1.is_closed.eq~true&s3=1.tech.eq~velomar");
    ASSERT_TRUE(projects);
    EXPECT_EQ(projects->status, 200);
    auto list = json(projects);
    // The projects come as an object keyed by the id as text, not as an array, so they are looked
    // up with "101".
    ASSERT_TRUE(list.isDictionary());
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list["101"]["status"].textOr(), "Active");
    // A summary: forms as stubs, without questions or responses; the details call brings the rest.
    ASSERT_TRUE(list["101"]["forms"].isArray());
    EXPECT_FALSE(list["101"]["forms"].at(0).contains("question_groups"));
    EXPECT_FALSE(list["101"].contains("announcements"));
    EXPECT_EQ(portal->requests(Route::Projects).at(0).query,
              "s1=1.is_public.eq~true&s2=1.is_closed.eq~true&s3=1.tech.eq~velomar");

    auto form = json(c.get(kData + "forms/201.json"));
    EXPECT_EQ(form["form_type"].textOr(), "Bug");
    // The fixture form has one response in each bucket. The write test below builds on this when
    // it counts the buckets again after a delete and a submission.
    EXPECT_EQ(form["form_responses"]["draft"].size(), 1u);
    EXPECT_EQ(form["form_responses"]["pending_info"].size(), 1u);
    EXPECT_EQ(form["form_responses"]["complete"].size(), 1u);

    auto response = json(c.get(kData + "form_responses/5001.json"));
    EXPECT_EQ(response["form_id"].asInt64(), 201);
    EXPECT_EQ(response["answers"].size(), 9u);

    // With a valid session, an unknown id gives 404 and not 401, and so does an id that is not a
    // number ("x").
    for (const std::string missing :
         {"projects/999/plr_details.json", "forms/999.json", "form_responses/999.json",
          "forms/999/form_responses/start.json", "projects/x/plr_details.json"})
        EXPECT_EQ(c.get(kData + missing)->status, 404) << missing;
}

TEST_F(PortalRoutes, WriteRoutesChangeTheResponseStateTestsRead) {
    ASSERT_EQ(c.signOn()->status, 200);
    auto started = json(c.get(kData + "forms/201/form_responses/start.json"));
    // A missing or non-numeric id becomes 0, and the assertion stops the test before a 0 could end
    // up in the paths and bodies below.
    const int64_t id = started["id"].asInt64().value_or(0);
    ASSERT_GT(id, 0);
    ASSERT_EQ(started["answers"].size(), 9u); // one per question, so answers can be saved by id
    const int64_t answer = started["answers"].at(0)["id"].asInt64().value_or(0);
    const int64_t question = started["answers"].at(0)["question_id"].asInt64().value_or(0);
    const std::string a = std::to_string(answer), q = std::to_string(question), r = std::to_string(id);

    // The answer id is given twice, as the key and as "id" inside the entry, and the two must
    // agree; "values" is an array even for a single text.
    EXPECT_EQ(c.put(kData + "form_responses/" + r + "/answers.json",
                    "{\"answers\":{\"" + a + "\":{\"attr_name\":\"question" + q + "_answer\",\"id\":" + a +
                        ",\"question_id\":" + q + ",\"tat\":\":title\",\"values\":[\"Hello\"]}}}")
                  ->status,
              200);
    // A save without answers is accepted and still counts as a save, but must leave the "Hello"
    // saved before untouched.
    EXPECT_EQ(c.put(kData + "form_responses/" + r + "/answers.json", "{\"answers\":{}}")->status, 200);
    // This route sets the flag on one answer, addressed by question and answer id together, and
    // does not count as an answer save.
    EXPECT_EQ(
        c.put(kData + "questions/" + q + "/answers/" + a + ".json", "{\"ignore_required\":true}")->status,
        200);
    EXPECT_EQ(c.put(kData + "forms/201/form_responses/" + r + ".json",
                    "{\"form_response\":{\"is_complete\":true,\"used_filer\":true}}")
                  ->status,
              200);
    EXPECT_EQ(c.post("/feedback/sp/acknowledgements", "{\"id\":702,\"type\":\"Announcement\"}")->status, 200);
    EXPECT_EQ(c.del(kData + "form_responses/5001.json")->status, 200);

    auto state = portal->response(id);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->started);
    // The save of "Hello" and the empty one make 2.
    EXPECT_EQ(state->answerSaves, 2u);
    EXPECT_EQ(state->answers.at(answer).values, platform::Value::array({"Hello"}));
    EXPECT_EQ(state->answers.at(answer).tat, ":title");
    EXPECT_EQ(state->answers.at(answer).attrName, "question" + q + "_answer");
    EXPECT_EQ(state->answers.at(answer).ignoreRequired, true);
    EXPECT_TRUE(state->isComplete);
    EXPECT_TRUE(state->usedFiler);
    // Completing the response also moves it to another bucket, which the details fetched below
    // show as well.
    EXPECT_EQ(state->bucket, "complete");
    EXPECT_TRUE(portal->response(5001)->deleted);
    EXPECT_EQ(portal->acknowledgements(), std::vector<int64_t>{702});

    // Later fetches show the state: the deleted draft is gone, the acknowledgement is read back.
    auto details = json(c.get(kData + "projects/101/plr_details.json"));
    const auto &bug = details["forms"].at(0);
    // 5001 was the only draft, and a bucket left empty drops out of the object altogether instead
    // of staying as an empty array.
    EXPECT_FALSE(bug["form_responses"].contains("draft"));
    // The fixture's one complete response plus the one just submitted.
    EXPECT_EQ(bug["form_responses"]["complete"].size(), 2u);
    EXPECT_EQ(details["announcements"].at(1)["acknowledged?"], platform::Value(true));
    EXPECT_EQ(c.get(kData + "form_responses/5001.json")->status, 404);
    // Deleting twice is not silently accepted: the second delete finds nothing and gets 404.
    EXPECT_EQ(c.del(kData + "form_responses/5001.json")->status, 404);
}

TEST_F(PortalRoutes, MalformedOrMisdirectedWritesAreRefusedWithoutStateChanges) {
    ASSERT_EQ(c.signOn()->status, 200);
    // Two kinds of refusal are mixed here. A body of the wrong shape gives 400, such as key "6001"
    // with id 6002 inside, or "values" as plain text. Ids that are unknown or do not belong
    // together give 404, such as answer 6001 under question 402, or response 5001 under form 202.
    struct Case {
        std::string method, target, body;
        int status;
    } cases[] = {
        {"PUT", kData + "form_responses/5001/answers.json", "not json", 400},
        {"PUT", kData + "form_responses/5001/answers.json", "{\"answers\":[]}", 400},
        {"PUT", kData + "form_responses/5001/answers.json",
         "{\"answers\":{\"6001\":{\"id\":6002,\"question_id\":401,\"values\":[]}}}", 400},
        {"PUT", kData + "form_responses/5001/answers.json",
         "{\"answers\":{\"6001\":{\"id\":6001,\"question_id\":401,\"values\":\"x\"}}}", 400},
        {"PUT", kData + "form_responses/999/answers.json", "{\"answers\":{}}", 404},
        {"PUT", kData + "questions/401/answers/6001.json", "{\"ignore_required\":\"yes\"}", 400},
        {"PUT", kData + "questions/402/answers/6001.json", "{\"ignore_required\":true}", 404},
        {"PUT", kData + "forms/202/form_responses/5001.json", "{\"form_response\":{\"is_complete\":true}}",
         404},
        {"PUT", kData + "forms/201/form_responses/5001.json", "{\"is_complete\":true}", 400},
        {"POST", "/feedback/sp/acknowledgements", "{\"id\":702,\"type\":\"Survey\"}", 400},
        {"POST", "/feedback/sp/acknowledgements", "{\"id\":999,\"type\":\"Announcement\"}", 404},
        {"PATCH", kData + "form_responses/5001.json", "{}", 404},
    };
    for (const auto &k : cases) {
        // PATCH goes through the raw client, so the session cookie has to be added by hand.
        auto r = k.method == "PUT" ? c.put(k.target, k.body)
                 : k.method == "POST"
                     ? c.post(k.target, k.body)
                     : c.client().Patch(k.target, {{"Cookie", c.session}}, k.body, "application/json");
        ASSERT_TRUE(r) << k.target;
        EXPECT_EQ(r->status, k.status) << k.method << " " << k.target << " " << k.body;
    }
    // The rows aim mostly at response 5001 and its answer 6001, so reading the state once after
    // the loop is enough to show a refused write that left a trace there.
    auto state = portal->response(5001);
    EXPECT_EQ(state->answerSaves, 0u);
    EXPECT_FALSE(state->answers.at(6001).ignoreRequired);
    EXPECT_FALSE(state->isComplete);
    EXPECT_TRUE(portal->acknowledgements().empty());
}

TEST_F(PortalRoutes, FilerRepliesFollowTheScriptAndIssuedTokensAreKept) {
    ASSERT_EQ(c.signOn()->status, 200);
    const std::string target = "/filer/get_token?Form_Response_ID=5001";
    const std::string id = std::to_string(participant);
    // `keys` are listed alphabetically because they are compared by position with the order in
    // which the reply's dictionary is walked. `issued` is true exactly for the rows whose reply
    // carries a token, whether or not it has a "dsid".
    struct Case {
        FilerReply reply;
        std::vector<std::string> keys; // keys of the reply object, none for a non-object
        bool issued;
    } cases[] = {
        {FilerReply::Normal, {"dsid", "error_code", "token"}, true},
        {FilerReply::ErrorCodeText, {"dsid", "error_code", "token"}, true},
        {FilerReply::ErrorCode3, {"error_code"}, false},
        {FilerReply::WithoutDSID, {"error_code", "token"}, true},
        {FilerReply::WithoutToken, {"dsid", "error_code"}, false},
        {FilerReply::NotAnObject, {}, false},
    };
    // Issued tokens pile up across the rows, so the expected number is a running total: 1, 2, 2,
    // 3, 3, 3.
    size_t issued = 0;
    for (const auto &k : cases) {
        portal->setFilerReply(k.reply, 1);
        auto reply = json(c.get(target));
        std::vector<std::string> keys;
        // A reply that is not an object leaves `keys` empty, which is what its row expects; the
        // array check below tells it from an empty object.
        if (const auto *d = reply.asDictionary())
            for (const auto &[key, v] : *d)
                keys.push_back(key);
        EXPECT_EQ(keys, k.keys) << static_cast<int>(k.reply);
        EXPECT_EQ(reply.isArray(), k.reply == FilerReply::NotAnObject);
        issued += k.issued;
        EXPECT_EQ(portal->issuedFilerTokens().size(), issued) << static_cast<int>(k.reply);
        if (k.reply == FilerReply::ErrorCodeText) {
            // In this variant the code and the "dsid" are both texts, so they are compared as
            // whole values and not through a number conversion.
            EXPECT_EQ(reply["error_code"], platform::Value("0"));
            EXPECT_EQ(reply["dsid"], platform::Value(id));
        }
        if (k.reply == FilerReply::ErrorCode3) {
            EXPECT_EQ(reply["error_code"].asInt64(), 3);
        }
        // Three keys mean a complete reply, whose token must be the last entry among those kept.
        // The reply without a "dsid" has two keys, so only its count is checked.
        if (k.keys.size() == 3) {
            EXPECT_EQ(portal->issuedFilerTokens().rbegin()->second, reply["token"].textOr());
        }
    }
    // An unknown response and a missing parameter are answered alike.
    EXPECT_EQ(c.get("/filer/get_token?Form_Response_ID=999")->status, 404);
    EXPECT_EQ(c.get("/filer/get_token")->status, 404);
    // The filer route needs the session as well, although it lies outside the data paths.
    c.session.clear();
    EXPECT_EQ(errorCodes(c.get(target)), std::vector<int64_t>{16});
}

TEST_F(PortalRoutes, WaitsEndWhenTheRequestArrives) {
    ASSERT_EQ(c.signOn()->status, 200);
    // The request runs on a thread with a client of its own while this one waits. The lambda reads
    // `c.session` by reference, so `c` must not be changed before `later.get()` returns.
    auto later = std::async(std::launch::async, [&] {
        PortalClient other(*portal);
        other.session = c.session;
        return other.get(kData + "forms/202.json")->status;
    });
    // The request may come before or after this wait begins; the wait has to succeed in both
    // orders.
    EXPECT_TRUE(portal->waitForRequests(Route::BugForm, 1));
    EXPECT_EQ(later.get(), 200);
    // Without a route, requests of all kinds count: the login and the form fetch make 2.
    EXPECT_TRUE(portal->waitForRequests(2));
    EXPECT_EQ(portal->requests(Route::BugForm).at(0).path, kData + "forms/202.json");
    // Only one form request came, so a wait for two fails, and the zero timeout makes it fail at
    // once instead of holding up the test.
    EXPECT_FALSE(portal->waitForRequests(Route::BugForm, 2, std::chrono::milliseconds(0)));
}

} // namespace
