// The attachment collector with fake extensions: rows from requirements, gathering one or several
// items, refusals, late results, screenshots and videos, row upkeep, sorting and parameters.
#include "fixture.h"

#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/feedback_object.h>

#include <Sondex/fake_extensions.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/user_defaults.h>

#include <testing/log_capture.h>

#include <atomic>

using platform::Queue;
using platform::URL;
using platform::Value;

namespace {

constexpr const char *kWiFi = "com.corvane.Sondex.WiFi";

// Runs the real collector against a fake launcher put into the shared extension manager, so each
// test decides by script() which files an extension offers. Requirements are imported into the
// fixture's store.
class CollectorTest : public plr_test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        fakes_ = std::make_shared<SDQFakeLauncher>();
        SDQExtensionManager::sharedInstance().setLauncher(fakes_);
    }
    // The extension manager is shared by the whole process, so the fake has to be taken out before
    // the next test. The store goes last, in the reverse order of SetUp.
    void TearDown() override {
        SDQExtensionManager::sharedInstance().setLauncher(nullptr);
        StoreFixture::TearDown();
    }
    // Made through the JSON import, as requirements are managed objects. One with an on-device
    // extension gives an OnDevice row, one with only a desktop plugin a Desktop row, and one with
    // neither gives no row. The default pattern matches every file name.
    std::shared_ptr<PLRFileRequirement> requirement(int64_t id, const std::string &name,
                                                    const std::string &onDevice,
                                                    const std::string &desktop = "",
                                                    const std::string &regex = ".*") {
        auto made = PLRManagedFeedbackObject::importObject<PLRFileRequirement>(
            Value::dictionary({{"id", id},
                               {"description", name},
                               {"velomar_plr_plugin", onDevice},
                               {"plr_plugin", desktop},
                               {"regex", regex}}),
            *context);
        EXPECT_TRUE(made.ok());
        return made.ok() ? *made : nullptr;
    }
    // Sets what the WiFi extension offers from now on; a test calls it again to change the answer
    // for the next gather.
    void script(const std::vector<SDQFakeItem> &items) {
        SDQFakeScript s;
        s.items = items;
        fakes_->script(kWiFi, s);
    }
    // Gathers a row and pumps the main queue until its completion ran.
    void gather(const std::shared_ptr<PLRAttachmentCollector> &collector, const PLRAttachmentRef &row,
                const Value &answers = Value::dictionary()) {
        // Atomic, so that the completion may set it from any thread while this one waits.
        std::atomic<bool> done{false};
        collector->gatherFilesForAttachment(row, answers, [&] { done = true; });
        ASSERT_TRUE(Queue::runUntil([&] { return done.load(); }, platform::seconds(10)));
    }
    std::shared_ptr<SDQFakeLauncher> fakes_;
};

TEST_F(CollectorTest, RowsFromRequirementsThenTheAddRow) {
    auto collector = PLRAttachmentCollector::initWithRequirements(
        {requirement(1, "WiFi logs", kWiFi), requirement(2, "Desktop logs", "", "sysdiagnose"),
         requirement(3, "None", "")});
    // Three requirements give two rows, as the third names no extension at all; the row for adding
    // images or videos makes it three again.
    ASSERT_EQ(collector->attachments().size(), 3u);
    EXPECT_EQ(collector->attachments()[0]->attachmentType, PLRAttachmentType::OnDevice);
    EXPECT_EQ(collector->attachments()[1]->attachmentType, PLRAttachmentType::Desktop);
    EXPECT_EQ(collector->attachments()[2]->attachmentType, PLRAttachmentType::Add);
    EXPECT_EQ(collector->attachments()[2]->gatherState, PLRGatherState::Button);
    EXPECT_EQ(collector->attachments()[2]->displayName, "Add image or video");
    ASSERT_TRUE(collector->submissionDir());
    // The submission folder exists as soon as the collector does, before anything is gathered.
    EXPECT_TRUE(platform::files::isFolder(*collector->submissionDir()->filePath()));
    EXPECT_TRUE(collector->hasUnmetRequirementAttachments());
}

TEST_F(CollectorTest, OneItemIsCopiedUnderItsNameAndSeveralIntoADatedSubfolder) {
    script({{"wifi.log", 300, std::nullopt, false}});
    auto collector =
        PLRAttachmentCollector::initWithRequirements({requirement(1, "WiFi/logs", kWiFi, "", "\\.log$")});
    auto row = collector->attachments()[0];
    // A single item keeps its own file name, so the slash in the requirement's name plays no part
    // yet. The row's title changes from the requirement's name to that of the file.
    gather(collector, row);
    EXPECT_EQ(row->gatherState, PLRGatherState::Gathered);
    ASSERT_TRUE(row->fileURL);
    EXPECT_EQ(*row->fileURL->filePath(), *collector->submissionDir()->filePath() + "/wifi.log");
    EXPECT_EQ(row->displayName, "wifi.log");
    EXPECT_FALSE(collector->hasUnmetRequirementAttachments());

    // Several items: those that match go into "<name>-<date>", the name made one path component.
    script({{"a.log", 10, std::nullopt, false},
            {"b.txt", 10, std::nullopt, false},
            {"c.log", 10, std::nullopt, false}});
    // Removing a gathered requirement row only resets it, so the same row object can be gathered
    // again with the new script.
    collector->removeAttachment(row);
    gather(collector, row);
    ASSERT_TRUE(row->fileURL);
    std::string folder = *row->fileURL->filePath();
    // "WiFi/logs" becomes "WiFi_logs", since a slash left in the name would make a second folder
    // level. Only the beginning is compared, because the date after it changes.
    EXPECT_EQ(row->fileURL->lastPathComponent().rfind("WiFi_logs-", 0), 0u) << folder;
    auto names = platform::files::listFolder(folder);
    ASSERT_TRUE(names.ok());
    // The listing comes in the file system's order, so it is sorted before the comparison. "b.txt"
    // does not match the pattern and is left out.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.log", "c.log"}));
    EXPECT_TRUE(platform::files::isExcludedFromBackup(folder));
    // Counts the files inside the subfolder, a.log and c.log, and not the subfolder itself.
    EXPECT_EQ(collector->allFileURLs().size(), 2u);
    // The extension's own files are untouched.
    EXPECT_TRUE(platform::files::exists(SDQFakeLauncher::folderFor(kWiFi) + "/b.txt"));
}

TEST_F(CollectorTest, GathersThatEndFailed) {
    // Must exist before the first gather, so that the message looked for at the end is captured.
    testing_support::LogCapture log;
    auto collector = PLRAttachmentCollector::initWithRequirements(
        {requirement(1, "WiFi", kWiFi, "", "\\.log$"), requirement(2, "Desktop", "", "sysdiagnose"),
         requirement(3, "Unknown", "com.example.Other")});
    // One way for a gather to fail. The row is an index into the collector's rows: 0 is the WiFi
    // row, 1 the desktop row and 2 the one whose extension nobody knows.
    struct Case {
        const char *what;
        std::vector<SDQFakeItem> items;
        size_t row;
    };
    // "gone.log" and "link.log" both match the pattern, so they are refused for what they are and
    // not for their names.
    const Case cases[] = {
        {"no item", {}, 0},
        {"none matches", {{"a.txt", 1, std::nullopt, false}, {"b.txt", 1, std::nullopt, false}}, 0},
        {"vanished item", {{"gone.log", 1, std::nullopt, true}}, 0},
        {"symlink item", {{"link.log", 0, std::string("/etc/passwd"), false}}, 0},
        {"desktop row", {}, 1},
        {"unknown extension", {}, 2},
    };
    for (const auto &c : cases) {
        // Scripts the WiFi extension only, so the empty lists of the last two cases have no
        // bearing on their failure.
        script(c.items);
        auto row = collector->attachments()[c.row];
        gather(collector, row);
        // The helper has waited for the completion, so a failed gather must also call it, or the
        // helper would time out.
        EXPECT_EQ(row->gatherState, PLRGatherState::Failed) << c.what;
        EXPECT_FALSE(row->fileURL) << c.what;
    }
    auto leftovers = platform::files::listFolder(*collector->submissionDir()->filePath());
    ASSERT_TRUE(leftovers.ok());
    EXPECT_TRUE(leftovers->empty()); // no empty subfolder, no link copied
    EXPECT_TRUE(log.contains("No extension for operation: com.example.Other"));
}

TEST_F(CollectorTest, ANameThatClimbsStaysInsideAndARemovedRowsLateCopiesGo) {
    // An extension naming its item "../../x" gets a copy named "x" inside the folder, never outside.
    script({{"x", 5, std::nullopt, false}});
    auto collector = PLRAttachmentCollector::initWithRequirements({requirement(1, "WiFi", kWiFi)});
    auto row = collector->attachments()[0];
    // Each slash becomes an underscore and the two leading dots are gone, so what is left is one
    // plain name that cannot lead upwards.
    EXPECT_EQ(PLRAttachmentCollector::pathComponentFromName("../../x"), "_.._x");
    // An empty name would make the target the folder itself, so it turns into an underscore.
    EXPECT_EQ(PLRAttachmentCollector::pathComponentFromName(""), "_");
    // The name has 99 + 2 = 101 bytes. The last character takes two bytes and is dropped whole, as
    // a cut between them would leave invalid UTF-8.
    EXPECT_EQ(PLRAttachmentCollector::pathComponentFromName(std::string(99, 'a') + "\xC3\xA9"),
              std::string(99, 'a'));

    // Removed while its extension still works: the copy that arrives later is deleted.
    SDQFakeScript slow;
    slow.items = {{"late.log", 5, std::nullopt, false}};
    // The answer comes through the main queue, which runs only inside runUntil below, so the
    // removal is sure to happen first.
    slow.answerOnMain = true;
    fakes_->script(kWiFi, slow);
    std::atomic<bool> done{false};
    collector->gatherFilesForAttachment(row, Value::dictionary(), [&] { done = true; });
    collector->removeAttachment(row);
    // The completion still runs for a removed row, so whoever waits for it is not left hanging.
    ASSERT_TRUE(Queue::runUntil([&] { return done.load(); }, platform::seconds(10)));
    // The late answer must not turn the reset row into a gathered one, nor leave its copy in the
    // folder.
    EXPECT_EQ(row->gatherState, PLRGatherState::NotGathered);
    EXPECT_FALSE(row->fileURL);
    EXPECT_FALSE(platform::files::exists(*collector->submissionDir()->filePath() + "/late.log"));
}

TEST_F(CollectorTest, ScreenshotsAreNumberedAndAFailedWriteFails) {
    // With no requirements the only row at the start is the one for adding, so every other row
    // below comes from addImage.
    auto collector = PLRAttachmentCollector::initWithRequirements({});
    collector->addImage(platform::Data{0x89, 'P', 'N', 'G'});
    collector->addImage(platform::Data{0x89, 'P', 'N', 'G'});
    collector->addImage(std::nullopt); // logged, no row
    // The files are written after addImage has returned, so the test waits until two rows are
    // gathered. The call without data must not add to that number.
    ASSERT_TRUE(Queue::runUntil(
        [&] {
            return std::count_if(collector->attachments().begin(), collector->attachments().end(),
                                 [](const auto &r) { return r->gatherState == PLRGatherState::Gathered; }) ==
                   2;
        },
        platform::seconds(10)));
    std::vector<std::string> names;
    for (const auto &r : collector->attachments())
        if (r->attachmentType == PLRAttachmentType::Image) {
            names.push_back(r->fileURL->lastPathComponent());
            // The title stays the same after the file is written; the number appears in the file
            // name only.
            EXPECT_EQ(r->displayName, "Gathering screenshot…");
        }
    EXPECT_EQ(names, (std::vector<std::string>{"Screenshot_01.png", "Screenshot_02.png"}));
    // New rows go in before the row for adding, which stays last.
    EXPECT_EQ(collector->attachments().back()->attachmentType, PLRAttachmentType::Add);

    // The submission folder replaced by a file: the write fails and the row says so.
    std::string folder = *collector->submissionDir()->filePath();
    ASSERT_TRUE(platform::files::removeItem(folder).ok());
    // A file in the folder's place makes any write below that path fail, even for a user whom
    // permissions would not stop.
    ASSERT_TRUE(platform::files::writeAtomically(folder, std::string("not a folder")).ok());
    collector->addImage(platform::Data{1, 2, 3});
    // The first two rows stay gathered, so a failed row can only be the one just added.
    ASSERT_TRUE(Queue::runUntil(
        [&] {
            return std::any_of(collector->attachments().begin(), collector->attachments().end(),
                               [](const auto &r) { return r->gatherState == PLRGatherState::Failed; });
        },
        platform::seconds(10)));
}

TEST_F(CollectorTest, UpkeepSortingAndParameters) {
    script({{"w.log", 1, std::nullopt, false}});
    auto ten = requirement(10, "Log 10", kWiFi);
    auto two = requirement(2, "Log 2", kWiFi);
    auto gone = requirement(3, "Gone", kWiFi);
    auto collector = PLRAttachmentCollector::initWithRequirements({ten, gone});
    gather(collector, collector->attachments()[0]); // "Log 10" gathered

    // A gathered row stays without its requirement; an ungathered one goes; new ones are added; sorted.
    collector->updateRequirements({two});
    std::vector<std::string> order;
    for (const auto &r : collector->attachments())
        order.push_back(r->displayName);
    // "w.log" is the row of "Log 10", shown under the name of its gathered file. "Gone" was never
    // gathered and has left, and "Log 2" is new.
    EXPECT_EQ(order, (std::vector<std::string>{"Log 2", "w.log", "Add image or video"}));

    // Removing: a requirement row resets and stays; other rows leave; a stranger is ignored.
    auto gathered = collector->attachments()[1];
    collector->removeAttachment(gathered);
    // Its requirement was not in the last update, but the row still holds it and can take back its
    // title, so the row is reset and not dropped.
    EXPECT_EQ(gathered->displayName, "Log 10");
    EXPECT_EQ(gathered->gatherState, PLRGatherState::NotGathered);
    collector->removeAttachment(std::make_shared<PLRAttachment>());
    EXPECT_EQ(collector->attachments().size(), 3u);

    Value answers = Value::dictionary({{":area", Value::array({"Other", "Networking:wifi"})}});
    Value parameters = PLRAttachmentCollector::parametersFromAnswers(answers);
    // "Other" adds no extension; only "Networking:wifi" leads to one, so the list has a single id.
    EXPECT_EQ(parameters[SDQExtensionAttachmentsParamBundleIDKey], Value::array({"com.corvane.Sondex.WiFi"}));
    // Without answers the key is left out altogether, while an area that leads to no extension
    // gives an empty list.
    EXPECT_EQ(PLRAttachmentCollector::parametersFromAnswers(Value::dictionary()), Value::dictionary());
    EXPECT_EQ(PLRAttachmentCollector::bundleIDsFromAreas(Value::array({"x:nothing"})), Value::array({}));
    // Both requirement rows use the WiFi extension, so its recorded parameters are the right ones
    // to look at whichever row comes first.
    gather(collector, collector->attachments()[0], answers);
    ASSERT_FALSE(fakes_->parameters(kWiFi).empty());
    // The last request is compared, because the gather at the start of the test asked the same
    // extension without answers.
    EXPECT_EQ(fakes_->parameters(kWiFi).back(), parameters);
}

} // namespace

namespace {

TEST_F(CollectorTest, AMatcherWhoseIDIsNoNumberIsRefusedAndItsRowFails) {
    // The log level is set for the imports only and is removed again right after them.
    platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 1);
    testing_support::LogCapture log;
    // Two matchers for the same extension that differ in their ids: 7 is a number, while the other
    // is text with slashes and dots that would change a path if it were used in one.
    auto predicateJSON = Value::dictionary(
        {{"id", 9},
         {"file_predicate_file_matchers",
          Value::array(
              {Value::dictionary({{"file_matcher", Value::dictionary({{"id", 7},
                                                                      {"description", "WiFi"},
                                                                      {"velomar_plr_plugin", kWiFi}})}}),
               Value::dictionary({{"file_matcher", Value::dictionary({{"id", "1/../x"},
                                                                      {"description", "Escaping logs"},
                                                                      {"velomar_plr_plugin", kWiFi}})}})})}});
    std::shared_ptr<PLRFilePredicate> predicate;
    for (int import = 0; import < 2; ++import) { // a second import replaces the stand-in
        auto made = PLRManagedFeedbackObject::importObject<PLRFilePredicate>(predicateJSON, *context);
        ASSERT_TRUE(made.ok());
        predicate = *made;
    }
    platform::UserDefaults::standard().removeObject(PLRLogLevelKey);
    // The message must give both the description and the id as received, so the faulty entry can
    // be found in the catalogue.
    EXPECT_TRUE(
        log.contains("Refused file requirement \"Escaping logs\": its id \"1/../x\" is not a number"));
    auto requirements = PLRObjectsAs<PLRFileRequirement>(predicate->objects("matchers"));
    // The refused matcher is not dropped from the predicate; it stays as an object marked as
    // refused, so a row can show it.
    ASSERT_EQ(requirements.size(), 2u);
    // Still 2 after two imports: the second replaced the refused object, where adding another
    // would give 3. A count that fails becomes 0 and does not pass.
    EXPECT_EQ(context->countForFetchRequest(Stratyx::FetchRequest("FileRequirement")).valueOr(0), 2u);

    // There is a file to gather, so the failure below cannot come from an extension with nothing
    // to offer.
    script({{"escaping.log", 5, std::nullopt, false}});
    auto collector = PLRAttachmentCollector::initWithRequirements(requirements);
    // Found by its mark and not by its position, so the test does not depend on the order of the
    // rows.
    PLRAttachmentRef refused;
    for (const auto &row : collector->attachments())
        if (row->requirement && row->requirement->isRefused())
            refused = row;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->displayName, "Escaping logs");
    // Failed from the start, before anyone asks for its files.
    EXPECT_EQ(refused->gatherState, PLRGatherState::Failed);
    gather(collector, refused);
    EXPECT_EQ(refused->gatherState, PLRGatherState::Failed);
    EXPECT_FALSE(refused->fileURL);
    // The other row uses the same extension but is never gathered here, so any recorded request
    // would have to come from the refused one.
    EXPECT_TRUE(fakes_->parameters(kWiFi).empty()) << "its files are never asked for";
    collector->removeAttachment(refused);
    // Removing an ordinary requirement row sets it back to NotGathered. A refused one stays
    // failed, as it could not be gathered on another try either.
    EXPECT_EQ(refused->gatherState, PLRGatherState::Failed);
    EXPECT_TRUE(collector->hasUnmetRequirementAttachments());
}

} // namespace
