// Fixture folders and the variant builders, and a variant served by a running stand-in.
#include "portal_client.h"

#include <testing/portal/fixtures.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using testing_portal::FixtureSet;

TEST(PortalFixtures, LoadErrorsNameTheFileAtFault) {
    // The process ID in the name keeps test processes that run at the same time out of each
    // other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("portal-fixtures-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "projects");
    struct Case {
        std::string participant, project, culprit;
    } cases[] = {
        {"", "", "participant.json"},
        {"{\"id\": 1, \"user_name\": \"u\"}", "", "participant.json"},
        {"{\"id\": 1, \"user_name\": \"u\", \"device_token\": \"t\"}", "{\"id\": ", "7.json"},
        {"{\"id\": 1, \"user_name\": \"u\", \"device_token\": \"t\"}", "[1]", "7.json"},
        {"{\"id\": 1, \"user_name\": \"u\", \"device_token\": \"t\"}", "{\"id\": \"7\"}", "7.json"},
    };
    for (const auto &k : cases) {
        // Both files go first, so nothing carries over from the case before; an empty string in a
        // case then means that the file is absent.
        std::filesystem::remove(dir / "participant.json");
        std::filesystem::remove(dir / "projects" / "7.json");
        if (!k.participant.empty())
            std::ofstream(dir / "participant.json") << k.participant;
        if (!k.project.empty())
            std::ofstream(dir / "projects" / "7.json") << k.project;
        auto loaded = FixtureSet::load(dir.string());
        ASSERT_FALSE(loaded.ok()) << k.participant << " " << k.project;
        EXPECT_NE(loaded.error().description().find(k.culprit), std::string::npos)
            << loaded.error().description();
    }
    // The last case left a valid participant.json behind, so replacing the project alone makes the
    // folder loadable.
    std::ofstream(dir / "projects" / "7.json") << "{\"id\": 7}";
    auto loaded = FixtureSet::load(dir.string());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->participant.deviceToken, "t");
    EXPECT_EQ(loaded->projects.size(), 1u);
    std::filesystem::remove_all(dir);
}

TEST(PortalFixtures, BuildersMakeVariants) {
    auto set = FixtureSet::standard();
    ASSERT_EQ(set.projects.size(), 3u);

    // The three values differ: false and true are stored, while nullopt takes the key out
    // altogether, as the checks below show.
    set.setAcknowledged(701, false).setAcknowledged(702, std::nullopt).setAcknowledged(703, true);
    const auto &announcements = *(*set.project(101))["announcements"].asArray();
    EXPECT_EQ(announcements[0]["acknowledged?"], platform::Value(false));
    EXPECT_FALSE(announcements[1].contains("acknowledged?"));
    EXPECT_EQ(announcements[2]["acknowledged?"], platform::Value(true));

    std::string bucket;
    ASSERT_TRUE(set.response(5001, &bucket));
    EXPECT_EQ(bucket, "draft");
    // Putting a response whose ID is already in the set moves it: 5001 leaves the draft bucket of
    // form 201 and is then found only under form 202.
    set.putResponse(202, "pending_info", *set.response(5001));
    ASSERT_TRUE(set.response(5001, &bucket));
    EXPECT_EQ(bucket, "pending_info");
    EXPECT_EQ(set.projectOfForm(202), 101);
    EXPECT_EQ((*set.form(201))["form_responses"]["draft"].size(), 0u);
    EXPECT_EQ((*set.form(202))["form_responses"]["pending_info"].size(), 1u);
    set.removeResponse(5001);
    EXPECT_FALSE(set.response(5001));

    set.removeProject(103).putProject(platform::Value::dictionary({{"id", 104}, {"project_name", "New"}}));
    EXPECT_FALSE(set.project(103));
    ASSERT_TRUE(set.project(104));

    // A summary keeps the builds and the form IDs but drops the questions, responses and
    // announcements, which come with the details.
    auto summary = FixtureSet::summaryOf(*set.project(101));
    EXPECT_EQ(summary["project_name"].textOr(), "Velomar Seed");
    EXPECT_EQ(summary["seeded_builds"], (*set.project(101))["seeded_builds"]);
    ASSERT_EQ(summary["forms"].size(), (*set.project(101))["forms"].size());
    EXPECT_EQ(summary["forms"].at(0)["id"], (*set.project(101))["forms"].at(0)["id"]);
    EXPECT_FALSE(summary["forms"].at(0).contains("question_groups"));
    EXPECT_FALSE(summary["forms"].at(0).contains("form_responses"));
    EXPECT_FALSE(summary.contains("announcements"));
}

TEST(PortalFixtures, ARunningStandInServesANewVariant) {
    auto portal = testing_portal::PortalStandin::start();
    portal_test::PortalClient c(*portal);
    ASSERT_EQ(c.signOn()->status, 200);
    auto set = portal->fixtures();
    set.putResponse(
        201, "complete",
        platform::Value::dictionary({{"id", 5099}, {"form_id", 201}, {"title", "Added by a test"}}));
    set.setAcknowledged(702, true);
    portal->setFixtures(set);

    auto details = portal_test::json(c.get(portal_test::kData + "projects/101/plr_details.json"));
    // The bucket held one response before, and 5099 makes two.
    EXPECT_EQ(details["forms"].at(0)["form_responses"]["complete"].size(), 2u);
    EXPECT_EQ(details["announcements"].at(1)["acknowledged?"], platform::Value(true));
    ASSERT_TRUE(portal->response(5099));
    // The dictionary put above has no completion flag; the state follows from the "complete"
    // bucket.
    EXPECT_TRUE(portal->response(5099)->isComplete);
}

} // namespace
