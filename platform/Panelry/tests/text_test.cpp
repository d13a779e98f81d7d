// Text input: should-change, paste, return, undo and redo posts, did-change broadcasts.
#include "panelry_fixture.h"

#include <Panelry/system_controllers.h>
#include <Panelry/text_input.h>
#include <Panelry/view_controller.h>

#include <foundation/notification_center.h>

#include <gtest/gtest.h>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Refuses digits and counts the calls around editing.
struct NoDigits : TextFieldDelegate {
    // Each counter goes up by one per delegate call, so a test can check that an event came
    // exactly once.
    int returns = 0, began = 0, ended = 0;
    // Only the new text is examined, not the field's content or the range. An empty string
    // contains no digit and is accepted.
    bool textFieldShouldChangeCharacters(TextField &, platform::TextRange, const std::string &s) override {
        return s.find_first_of("0123456789") == std::string::npos;
    }
    bool textFieldShouldReturn(TextField &) override {
        ++returns;
        return true;
    }
    void textFieldDidBeginEditing(TextField &) override { ++began; }
    void textFieldDidEndEditing(TextField &) override { ++ended; }
};

class TextTest : public PanelryTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because the show call below relies on what the fixture
        // prepares.
        PanelryTest::SetUp();
        auto vc = std::make_shared<ViewController>();
        field = std::make_shared<TextField>(Rect::make(10, 10, 200, 30));
        field->setAccessibilityIdentifier("account");
        field->setDelegate(delegate);
        vc->view()->addSubview(field);
        show(vc);
    }
    // Built together with the fixture object, so it already exists when SetUp hands it to the
    // field.
    std::shared_ptr<NoDigits> delegate = std::make_shared<NoDigits>();
    std::shared_ptr<TextField> field;
};

} // namespace

TEST_F(TextTest, TypingGoesThroughShouldChange) {
    // The text reaches the delegate in pieces: offered whole, "ab1c" would be refused for its
    // digit and the field would stay empty. Here only the "1" is dropped.
    ASSERT_TRUE(driver.typeInto(Query::identifier("account"), "ab1c").ok());
    EXPECT_EQ(field->text(), "abc");
    // Three accepted characters leave the insertion point at 3 with nothing selected. The refused
    // "1" does not move it.
    EXPECT_EQ(field->selectedRange(), (platform::TextRange{3, 0}));
    EXPECT_EQ(delegate->began, 1);
    // The range {1, 1} covers the "b", so an edit that went through would give "a9c".
    EXPECT_FALSE(field->replace({1, 1}, "9"));
    EXPECT_EQ(field->text(), "abc") << "a refused edit leaves the text as it was";
    ASSERT_TRUE(field->deleteBackward());
    EXPECT_EQ(field->text(), "ab");
}

TEST_F(TextTest, PasteAndReturn) {
    Pasteboard::general().setString("héllo");
    // Typing an empty string changes no text but starts editing, which gives the paste and the
    // return key below a field to act on.
    ASSERT_TRUE(driver.typeInto(Query::identifier("account"), "").ok());
    ASSERT_TRUE(driver.paste().ok());
    EXPECT_EQ(field->text(), "héllo");
    Pasteboard::general().setString("42");
    // The delegate refuses "42", and the driver reports that refusal as a failed paste.
    EXPECT_FALSE(driver.paste().ok());
    int exits = 0;
    field->addTarget([&](Control &) { ++exits; }, kEventEditingDidEndOnExit);
    ASSERT_TRUE(driver.pressReturn().ok());
    EXPECT_EQ(delegate->returns, 1);
    EXPECT_EQ(exits, 1);
    driver.hideKeyboard();
    // The end of editing is checked only after the keyboard is hidden, so this count covers the
    // return press and the hiding together.
    EXPECT_EQ(delegate->ended, 1);
    EXPECT_FALSE(Application::shared().isKeyboardShown());
}

TEST_F(TextTest, UndoAndRedoPostWithTheirManagerAsSender) {
    // Both observers append to one list, so the comparison at the end also checks the order
    // between undo and redo posts.
    std::vector<std::pair<std::string, const void *>> posts;
    auto &center = platform::NotificationCenter::defaultCenter();
    auto undoToken =
        center.addObserver(kUndoManagerDidUndoChangeNotification, nullptr,
                           [&](const platform::Notification &n) { posts.emplace_back("undo", n.object); });
    auto redoToken =
        center.addObserver(kUndoManagerDidRedoChangeNotification, nullptr,
                           [&](const platform::Notification &n) { posts.emplace_back("redo", n.object); });
    // One level is enough because "x" is a single edit. The second undo works only if the redo
    // puts that edit back on the undo side.
    field->undoManager().setLevelsOfUndo(1);
    ASSERT_TRUE(driver.typeInto(Query::identifier("account"), "x").ok());
    field->undoManager().undo();
    EXPECT_EQ(field->text(), "");
    field->undoManager().redo();
    EXPECT_EQ(field->text(), "x");
    field->undoManager().undo();
    EXPECT_EQ(field->text(), "");
    const void *sender = &field->undoManager();
    // Senders are compared by address, so each post must carry this field's own manager and not
    // merely an equal one.
    EXPECT_EQ(posts, (std::vector<std::pair<std::string, const void *>>{
                         {"undo", sender}, {"redo", sender}, {"undo", sender}}));
}

TEST_F(TextTest, TextDidChangeFromEveryTextViewReachesOtherObservers) {
    auto first = std::make_shared<TextView>(Rect::make(0, 100, 200, 100));
    auto second = std::make_shared<TextView>(Rect::make(0, 200, 200, 100));
    first->setAccessibilityIdentifier("first");
    window->rootViewController()->view()->addSubview(first);
    window->rootViewController()->view()->addSubview(second);
    std::vector<const void *> senders;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kTextViewTextDidChangeNotification, nullptr,
        [&](const platform::Notification &n) { senders.push_back(n.object); });
    // Two typed characters make two posts from the first view. Setting the second view's text in
    // code makes one more, hence three senders.
    ASSERT_TRUE(driver.typeInto(Query::identifier("first"), "hi").ok());
    second->setText("set");
    EXPECT_EQ(senders, (std::vector<const void *>{first.get(), first.get(), second.get()}));
    EXPECT_EQ(first->text(), "hi");
}
