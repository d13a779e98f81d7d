// The invitation sheet's preparation: the filled mail and message texts replace the base's link,
// and an empty or absent text leaves the base's content.
#include <Brindlecap/activity_view_controller.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using namespace Brindlecap;

constexpr const char *kLink = "https://www.vosmire.com/share/Report.txt";

// Builds a new sheet for each call, so no text carries over between checks. Both bodies are set
// whatever the activity type, which makes the result show which of them the sheet chose.
Panelry::ComposedMessage prepared(const std::optional<std::string> &mailBody,
                                  const std::optional<std::string> &messageBody, const char *type) {
    _UIBrindlecapActivityViewController sheet({kLink});
    sheet.setMailSubject("Report.txt");
    sheet.setMailBody(mailBody);
    sheet.setMessageBody(messageBody);
    Panelry::Activity activity(type);
    sheet.prepareActivity(activity);
    return activity.composer();
}

} // namespace

TEST(InvitationSheetTest, MailAndMessageTakeTheFilledTextsOthersTheLink) {
    testing_support::DeviceEnvironment env;
    const auto mail = prepared("<p>Open it</p>", "Open it", Panelry::kActivityTypeMail);
    EXPECT_EQ(mail.subject, "Report.txt");
    EXPECT_EQ(mail.body, "<p>Open it</p>");
    EXPECT_TRUE(mail.bodyIsHTML);
    EXPECT_EQ(mail.items, (std::vector<std::string>{kLink})) << "the base prepared it first";

    const auto message = prepared("<p>Open it</p>", "Open it", Panelry::kActivityTypeMessage);
    // The two bodies differ in markup, so a mix-up between mail and message would show here.
    EXPECT_EQ(message.body, "Open it");
    EXPECT_FALSE(message.bodyIsHTML);

    // An empty text and an absent one must behave alike, so the same checks run for both.
    for (const std::optional<std::string> &empty :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        const auto bare = prepared(empty, empty, Panelry::kActivityTypeMail);
        EXPECT_EQ(bare.body, kLink);
        // The helper did set a subject; it stays out of the mail because there is no body to go
        // with it.
        EXPECT_EQ(bare.subject, "");
        EXPECT_EQ(prepared(empty, empty, Panelry::kActivityTypeMessage).body, kLink);
    }
    // Other activities ignore both texts even when they are filled.
    EXPECT_EQ(prepared("<p>x</p>", "x", Panelry::kActivityTypeCopyToPasteboard).body, kLink);
}
