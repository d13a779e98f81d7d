// The attachment cell's look for each attachment type and gathering state: accessory, icon and
// tints, the failed row's way to gather again, and the gather action.
#include "editor/PLRAttachmentTableCell.h"

#include "editor/PLREditorChildScenes.h"

#include <PlumoraUI/testing/PLRScreenTest.h>
#include <PlumoraUI/testing/PLRTestImages.h>

#include <PlumoraData/constants.h>

#include <Panelry/driver.h>

#include <gtest/gtest.h>

namespace {

using Type = PLRAttachmentType;
using State = PLRGatherState;

// Puts one attachment cell into a type and state and reads back the views it shows. The fixture's
// set() assigns the type and then the state, and the tests look at the accessory, icon, colours
// and button afterwards. The table test takes a new cell for every row so that nothing carries
// over, while the other two depend on what an earlier state left in the same cell. tint() rebuilds
// the expected colour from PLRVConstants, so the tests follow the constant rather than a copied
// value.
Panelry::Color tint() {
    const PLRColor &c = PLRVConstants::tintColor();
    return Panelry::Color::rgba(c.red, c.green, c.blue, c.alpha);
}

class AttachmentCellTest : public plr_ui_test::ScreenTest {
protected:
    void SetUp() override {
        plr_ui_test::useApplicationImages();
        cell = std::dynamic_pointer_cast<PLRAttachmentTableCell>(
            PLRMakeAttachmentCell(PLRAttachmentCellIdentifier));
    }
    // The application bundle is set through a free function and not held by the fixture, so it is
    // cleared for the tests that follow.
    void TearDown() override { PLRSetApplicationBundle(nullptr); }
    void set(Type type, State state) {
        cell->setAttachmentType(type);
        cell->setGatherState(state);
    }
    std::shared_ptr<PLRAttachmentTableCell> cell;
};

TEST_F(AttachmentCellTest, EachTypeAndStateHasItsAccessoryIconAndTint) {
    // The expected outcome of a row; the switch below turns each value into its own checks.
    enum class Accessory { Button, Required, Spinner, Disclosure, Done, Failed, None };
    // The type matters as much as the state. NotGathered expects the button for OnDevice but the
    // required label for Desktop, and Failed expects the failed view for OnDevice but the done
    // label for Desktop.
    struct Case {
        Type type;
        State state;
        Accessory accessory;
        const char *icon;
        bool lightIcon;
        bool tintedTitle;
    } cases[] = {
        {Type::OnDevice, State::NotGathered, Accessory::Button, "velomar-drafts", false, false},
        {Type::Desktop, State::NotGathered, Accessory::Required, "velomar-drafts", false, false},
        {Type::OnDevice, State::Gathering, Accessory::Spinner, "velomar-drafts", false, false},
        {Type::OnDevice, State::Gathered, Accessory::Disclosure, "velomar-drafts", false, false},
        {Type::OnDevice, State::Failed, Accessory::Failed, "velomar-drafts", false, false},
        {Type::Desktop, State::Failed, Accessory::Done, "velomar-drafts", false, false},
        {Type::Image, State::Gathered, Accessory::Disclosure, "photoFile", false, false},
        {Type::Video, State::Gathered, Accessory::Disclosure, "videoFile", false, false},
        {Type::Add, State::Button, Accessory::None, "paperclip", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << static_cast<int>(c.type) << " state " << static_cast<int>(c.state));
        // A new cell per row: an accessory or running spinner from the row before could otherwise
        // hide a setter that does nothing.
        cell = std::make_shared<PLRAttachmentTableCell>(Panelry::TableViewCellStyle::Default,
                                                        PLRAttachmentCellIdentifier);
        set(c.type, c.state);
        const auto &view = cell->accessoryView();
        switch (c.accessory) {
        case Accessory::Button:
            EXPECT_EQ(view, cell->gatherButton());
            EXPECT_EQ(cell->gatherButton()->currentTitle(), "GATHER");
            break;
        case Accessory::Required:
            EXPECT_EQ(view, cell->gatherOnKestrumLabel());
            EXPECT_EQ(cell->gatherOnKestrumLabel()->text(), "REQUIRED");
            EXPECT_EQ(cell->gatherOnKestrumLabel()->textColor(), Panelry::Color::rgba(1, 0, 0));
            break;
        case Accessory::Spinner:
            EXPECT_EQ(view, cell->spinner());
            EXPECT_TRUE(cell->spinner()->isAnimating());
            break;
        case Accessory::Disclosure:
            // The disclosure arrow is a built-in accessory type, not a view, so accessoryView()
            // must be null here. The None case also has a null view and differs just in the type.
            EXPECT_EQ(view, nullptr);
            EXPECT_EQ(cell->accessoryType(), Panelry::CellAccessory::DisclosureIndicator);
            break;
        case Accessory::Done:
            EXPECT_EQ(view, cell->doneLabel());
            EXPECT_EQ(cell->doneLabel()->text(), "DONE");
            break;
        case Accessory::Failed:
            EXPECT_EQ(view, cell->failedView());
            EXPECT_EQ(cell->failedLabel()->text(), "GATHER_FAILED");
            EXPECT_EQ(cell->failedLabel()->textColor(), Panelry::Color::rgba(1, 0, 0));
            // The same gather button serves both states: on failure it moves into the failed view
            // beside the label, which is why its superview is checked and not merely its
            // existence.
            EXPECT_EQ(cell->gatherButton()->superview(), cell->failedView().get());
            break;
        case Accessory::None:
            EXPECT_EQ(view, nullptr);
            EXPECT_EQ(cell->accessoryType(), Panelry::CellAccessory::None);
            break;
        }
        // Leaving the spinner running would not show in the accessory checks, since another view
        // has taken its place.
        if (c.accessory != Accessory::Spinner) {
            EXPECT_FALSE(cell->spinner()->isAnimating());
        }
        // Stops the test on a missing image, because the next line dereferences it.
        ASSERT_TRUE(cell->imageView()->image());
        EXPECT_EQ(cell->imageView()->image()->name(), c.icon);
        // The Add row swaps the colours: its icon is white at two thirds and its title tinted,
        // where the other rows have a tinted icon and a black title.
        EXPECT_EQ(cell->imageView()->tintColor(), c.lightIcon ? Panelry::Color::white(2.0 / 3.0) : tint());
        EXPECT_EQ(cell->textLabel()->textColor(), c.tintedTitle ? tint() : Panelry::Color::black());
    }
}

TEST_F(AttachmentCellTest, TheGatherButtonRunsTheActionAlsoAfterAFailure) {
    int gathers = 0;
    set(Type::OnDevice, State::NotGathered);
    // Set once and kept through the state changes that follow: one tap in NotGathered and one in
    // Failed bring the count to 2.
    cell->setGatherFunction([&] { ++gathers; });
    cell->gatherButton()->sendActionsForControlEvents(Panelry::kEventTouchUpInside);
    set(Type::OnDevice, State::Gathering);
    set(Type::OnDevice, State::Failed);
    cell->gatherButton()->sendActionsForControlEvents(Panelry::kEventTouchUpInside);
    EXPECT_EQ(gathers, 2);
    // Back to not gathered: the button is the accessory again, on its own.
    set(Type::OnDevice, State::NotGathered);
    EXPECT_EQ(cell->accessoryView(), cell->gatherButton());
    EXPECT_EQ(cell->gatherButton()->superview(), cell.get());
    cell->setGatherFunction({});
    cell->gather(); // nothing to run
    EXPECT_EQ(gathers, 2);
}

// Gathering installs the spinner as accessory. Going back to NotGathered stops it but leaves it in
// place for an image, whereas an on-device attachment gets its gather button back.
TEST_F(AttachmentCellTest, PicturesAndVideosNotGatheredKeepTheirAccessory) {
    set(Type::Image, State::Gathering);
    set(Type::Image, State::NotGathered);
    EXPECT_EQ(cell->accessoryView(), cell->spinner());
    EXPECT_FALSE(cell->spinner()->isAnimating());
}

} // namespace
