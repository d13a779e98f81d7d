// Views and controls: images, button titles by state, display passes, scroll paging, bar items
// and the recorded system services.
#include "panelry_fixture.h"

#include <Panelry/bar_items.h>
#include <Panelry/controls.h>
#include <Panelry/event_log.h>
#include <Panelry/scroll_view.h>

#include <foundation/bundle.h>
#include <foundation/device_root.h>
#include <foundation/notification_center.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Panelry;
using panelry_test::PanelryTest;

TEST_F(PanelryTest, ImagesKeepTheirBytesOrMakeABlankPNGOfTheirSize) {
    auto blank = Image::blank({10, 4}, 2);
    platform::Data png = blank->pngData();
    // The scale has to be given again: 20 by 8 pixels at scale 2 are the 10 by 4 points of the
    // blank image.
    auto back = Image::fromPNGData(png, 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), (Size{10, 4}));
    EXPECT_EQ(back->pngData(), png) << "an image from data gives those bytes back";
    // Twenty bytes hold the complete 8-byte PNG signature but break off inside the header chunk,
    // so a check of the signature alone would not be enough to refuse them.
    platform::Data truncated(png.begin(), png.begin() + 20);
    EXPECT_EQ(Image::fromPNGData(truncated), nullptr);
    EXPECT_EQ(Image::fromPNGData(platform::Data{'G', 'I', 'F', '8'}), nullptr);
    // The standard file calls below need a path on the host, so the device path is translated
    // first.
    auto tmp = platform::device::hostPath("/tmp");
    ASSERT_TRUE(tmp.ok());
    const std::string folder = *tmp + "/Icons.bundle";
    std::filesystem::create_directories(folder);
    {
        // The enclosing block destroys the stream, which flushes and closes the file before the
        // bundle lookup reads it.
        std::ofstream out(std::string(folder) + "/Icon@2x.png", std::ios::binary);
        out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    platform::Bundle bundle(folder);
    auto icon = Image::named("Icon", &bundle);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), (Size{10, 4}));
    EXPECT_EQ(icon->scale(), 2);
    Image::registerNamed("Unread", blank);
    // A registered image is found by name without a bundle.
    EXPECT_EQ(Image::named("Unread")->name(), "Unread");
    EXPECT_EQ(Image::named("Missing"), nullptr);
}

TEST_F(PanelryTest, ButtonTitlesFallBackToTheNormalState) {
    auto button = Button::make(ButtonType::System, "Sign In");
    // A title for the disabled state does not show while the button is enabled, so the current
    // title stays "Sign In".
    button->setTitle("Signing In", kStateDisabled);
    EXPECT_EQ(button->currentTitle(), "Sign In");
    // No title was set for the selected state, so the normal one is used.
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Sign In");
    button->setEnabled(false);
    EXPECT_EQ(button->titleForState(kStateDisabled), "Signing In");
    // The mask singles out one trait, so other traits of a button do not affect the check.
    EXPECT_EQ(button->accessibilityTraits() & kTraitNotEnabled, kTraitNotEnabled);
}

TEST_F(PanelryTest, DisplayPassDrawsVisibleViewsIntoTheRecordingContext) {
    auto root = View::make(Rect::make(0, 0, 100, 100));
    root->setBackgroundColor(Color::whiteColor());
    auto label = Label::make("Hi");
    label->setFrame(Rect::make(10, 10, 50, 20));
    auto hidden = Label::make("Hidden");
    hidden->setHidden(true);
    root->addSubview(label);
    root->addSubview(hidden);
    GraphicsContext context;
    root->displayIfNeeded(context);
    // The list is exact: the root's background comes first, then the visible label's text, and the
    // hidden label adds nothing. The text is recorded with a width of 17 and a height of 21, not
    // with the label's frame of 50 by 20.
    EXPECT_EQ(context.operations(),
              (std::vector<std::string>{"fill (0,0,100,100) rgba(1,1,1,1)", "text (10,10,17,21) 17 \"Hi\""}));
    // Drawing clears the mark that asked for it.
    EXPECT_FALSE(label->needsDisplay());
}

namespace {
struct Scrolls : ScrollViewDelegate {
    int scrolled = 0, decelerated = 0;
    void scrollViewDidScroll(ScrollView &) override { ++scrolled; }
    void scrollViewDidEndDecelerating(ScrollView &) override { ++decelerated; }
};
} // namespace

TEST_F(PanelryTest, PagingScrollEndsOnAPageBoundary) {
    auto scroll = std::make_shared<ScrollView>(Rect::make(0, 0, 320, 200));
    auto delegate = std::make_shared<Scrolls>();
    scroll->setDelegate(delegate);
    scroll->setContentSize({960, 200});
    scroll->setPagingEnabled(true);
    // An offset of 500 is about 1.56 pages of 320, and the nearest boundary is page 2 at 640. That
    // is also the furthest offset, 960 less the visible 320.
    scroll->dragTo({500, 0});
    EXPECT_EQ(scroll->contentOffset(), (Point{640, 0}));
    EXPECT_EQ(delegate->decelerated, 1);
    // The count fits two changes of offset, first to 500 and then to the boundary at 640.
    EXPECT_EQ(delegate->scrolled, 2);
}

TEST_F(PanelryTest, BarItemsTitleTheirSystemItemsAndIgnoreTapsWhenDisabled) {
    struct Case {
        SystemItem item;
        const char *title;
    };
    for (auto c : {Case{SystemItem::Compose, "Compose"}, Case{SystemItem::Trash, "Trash"},
                   Case{SystemItem::Stop, "Stop"}, Case{SystemItem::Done, "Done"},
                   Case{SystemItem::Cancel, "Cancel"}, Case{SystemItem::FlexibleSpace, ""}})
        EXPECT_EQ(BarButtonItem::withSystemItem(c.item, {})->title(), c.title);
    int taps = 0;
    auto item = BarButtonItem::withTitle("Submit", BarItemStyle::Done, [&](BarButtonItem &) { ++taps; });
    EXPECT_TRUE(item->tap());
    item->setEnabled(false);
    // A disabled item reports false and leaves its action uncalled, so the count below stays at 1.
    EXPECT_FALSE(item->tap());
    EXPECT_EQ(taps, 1);
}

TEST_F(PanelryTest, SystemServicesAreRecorded) {
    Application &app = Application::shared();
    EXPECT_TRUE(app.openURL("https://portal.example/seed"));
    EXPECT_FALSE(app.openURL("no scheme"));
    app.openSettings();
    int expired = 0;
    int task = app.beginBackgroundTask("upload", [&] { ++expired; });
    // Expiry calls the task's handler once. Ending the same task afterwards must not call it
    // again, and no task may be left running.
    app.expireBackgroundTasks();
    app.endBackgroundTask(task);
    EXPECT_EQ(app.runningBackgroundTasks(), 0u);
    EXPECT_EQ(expired, 1);
    int keyboardPosts = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kKeyboardWillShowNotification, nullptr, [&](const platform::Notification &n) {
            ++keyboardPosts;
            // This check runs only if a post arrives, so the count of posts below is what proves
            // that it ran.
            EXPECT_EQ(n.userInfo[kKeyboardFrameEndUserInfoKey]["height"].asDouble(), 216);
        });
    driver.showKeyboard();
    // The keyboard is already up, so the second call makes no further post.
    driver.showKeyboard();
    EXPECT_EQ(keyboardPosts, 1);
    // The refused "no scheme" leaves no entry, while opening the settings is logged as a URL of
    // its own.
    EXPECT_EQ(events::entriesOf("open URL"),
              (std::vector<std::string>{"https://portal.example/seed", "app-settings:"}));
}
