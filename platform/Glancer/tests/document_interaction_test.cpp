// The document-interaction controller: a preview is shown over the delegate's controller when the
// file can be previewed, kept by the system while shown, and ended by a person, which tells the
// delegate once.
#include <Glancer/document_interaction.h>

#include <testing/temp_device_root.h>

#include <Panelry/driver.h>

#include <gtest/gtest.h>

namespace {

// Answers with a settable parent and a fixed rectangle, and logs each did-end call by file name.
// The view callback keeps its default, nullptr.
class RecordingDelegate : public Glancer::DocumentInteractionControllerDelegate {
public:
    Panelry::ViewControllerRef
    documentInteractionControllerViewControllerForPreview(Glancer::DocumentInteractionController &) override {
        return parent;
    }
    void
    documentInteractionControllerDidEndPreview(Glancer::DocumentInteractionController &controller) override {
        ended.push_back(controller.url().lastPathComponent());
    }
    Panelry::Rect
    documentInteractionControllerRectForPreview(Glancer::DocumentInteractionController &) override {
        return Panelry::Rect::make(1, 2, 3, 4);
    }
    Panelry::ViewControllerRef parent = std::make_shared<Panelry::ViewController>();
    std::vector<std::string> ended;
};

class DocumentInteractionTest : public testing_support::TempDeviceRootFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, as the files below are written under its root.
        TempDeviceRootFixture::SetUp();
        Panelry::Driver::resetAll();
        root().writeFile("/tmp/report.txt", "text");
        root().writeFile("/tmp/archive.zip", "zip");
    }
    void TearDown() override {
        // The list of shown previews outlives a test, so a preview left open would otherwise
        // appear as currentPreview in the next one.
        Glancer::DocumentInteractionController::resetShownPreviews();
        TempDeviceRootFixture::TearDown();
    }
    // The fixture has to own the delegate: controllers hold it weakly, and an expired one counts
    // as no delegate.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(DocumentInteractionTest, APreviewIsKeptWhileShownAndEndedOnce) {
    // Once the inner block ends, the test has only this weak pointer, so finding the controller
    // again proves that the list of shown previews kept it alive.
    std::weak_ptr<Glancer::DocumentInteractionController> weak;
    {
        auto controller = Glancer::DocumentInteractionController::interactionControllerWithURL(
            platform::URL::fileURL("/tmp/report.txt"));
        controller->setDelegate(delegate);
        controller->setAnnotation(42);
        ASSERT_TRUE(controller->presentPreviewAnimated(false));
        // The refused call asks for animation; previewAnimated staying false and presentations
        // staying 1 below show that it changed nothing.
        EXPECT_FALSE(controller->presentPreviewAnimated(true)); // one preview at a time
        weak = controller;
    }
    auto shown = Glancer::DocumentInteractionController::currentPreview();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, weak.lock());
    EXPECT_EQ(shown->url().lastPathComponent(), "report.txt");
    EXPECT_EQ(std::any_cast<int>(shown->annotation()), 42);
    EXPECT_FALSE(shown->previewAnimated());
    EXPECT_EQ(shown->previewParent(), delegate->parent.get());
    EXPECT_EQ(shown->previewRect(), Panelry::Rect::make(1, 2, 3, 4));
    EXPECT_EQ(shown->presentations(), 1);

    EXPECT_TRUE(shown->endPreview());
    // The second call stops at the cleared flag, so the delegate's log holds one entry, not two.
    EXPECT_FALSE(shown->endPreview());
    EXPECT_EQ(delegate->ended, std::vector<std::string>{"report.txt"});
    // This is the last strong reference after the end; weak would not expire if the list still
    // held the controller.
    shown.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(Glancer::DocumentInteractionController::shownPreviews().empty());
}

TEST_F(DocumentInteractionTest, RefusedWithoutAPreviewableFileOrAControllerToShowOver) {
    auto zip = Glancer::DocumentInteractionController::interactionControllerWithURL(
        platform::URL::fileURL("/tmp/archive.zip"));
    // The delegate and its parent are both valid here, so the file's type alone causes the
    // refusal.
    zip->setDelegate(delegate);
    EXPECT_FALSE(zip->presentPreviewAnimated(true));

    auto text = Glancer::DocumentInteractionController::interactionControllerWithURL(
        platform::URL::fileURL("/tmp/report.txt"));
    EXPECT_FALSE(text->presentPreviewAnimated(true)); // no delegate
    text->setDelegate(delegate);
    // With a delegate set and a previewable file, the missing parent is now the only reason to
    // refuse. The same controller can be tried again because a refusal leaves it not shown.
    delegate->parent = nullptr;
    EXPECT_FALSE(text->presentPreviewAnimated(true));
    EXPECT_FALSE(Glancer::DocumentInteractionController::currentPreview());
    // A preview that never began must not be reported as ended.
    EXPECT_TRUE(delegate->ended.empty());
}

// The preview is still open when the body finishes, and TearDown clears it.
TEST_F(DocumentInteractionTest, AnAnimatedPreviewRecordsItsAnimation) {
    auto controller = Glancer::DocumentInteractionController::interactionControllerWithURL(
        platform::URL::fileURL("/tmp/report.txt"));
    controller->setDelegate(delegate);
    ASSERT_TRUE(controller->presentPreviewAnimated(true));
    EXPECT_TRUE(Glancer::DocumentInteractionController::currentPreview()->previewAnimated());
    // The name is answered by the inner document, which was built from the absolute URL string,
    // and not by url().lastPathComponent().
    EXPECT_EQ(controller->name(), "report.txt");
}

} // namespace
