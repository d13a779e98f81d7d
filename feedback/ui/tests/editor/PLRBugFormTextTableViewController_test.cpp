// The text answer editor: what is stored while typing against each limit, the footer's count, the
// Done item, the commit on every exit (cut to the limit, trimmed) and what the editor is told.
#include "PLREditorChildFixture.h"

#include "editor/PLRBugFormTextTableViewController.h"

#include <PlumoraData/app_bundle.h>

#include <foundation/text.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace {

using plr_editor_child_test::PLREditorChildFixture;

// Runs the text editor screen in a navigation stack, types into its text view and reads back the
// stored answer, the footer, the Done item and the calls the delegate recorded. open() builds the
// question and answer from JSON, shows the scene and fills q, a and textView. It has to run before
// type(), stored() or goBack(), which use those members or the stack without a check. Tests that
// need no answer, or a question of another type, build the scene themselves and leave textView
// null.
class TextEditorTest : public PLREditorChildFixture {
protected:
    void SetUp() override {
        PLREditorChildFixture::SetUp();
        // A string table whose footer format shows the bare count.
        std::string bundle = root().path() + "/Strings.app";
        std::filesystem::create_directories(bundle + "/Base.lproj");
        // The temporary stream closes at the end of this statement, so the table is complete on
        // disk before the bundle is made from its folder.
        std::ofstream(bundle + "/Base.lproj/Localizable.strings") << "\"FOOTER_TEXT_REMAINING\" = \"%ld\";\n";
        PLRSetApplicationBundle(std::make_shared<platform::Bundle>(bundle));
    }
    void TearDown() override {
        // The bundle is set through a free function and outlives the fixture, so it is cleared
        // here to keep this test's strings out of the next one.
        PLRSetApplicationBundle(nullptr);
        PLREditorChildFixture::TearDown();
    }

    // The arguments are spliced into the JSON unescaped: values must be a whole JSON array such as
    // ["Earlier"], and widget and placeholder must hold no quotes or backslashes.
    std::shared_ptr<PLRBugFormTextTableViewController> open(const char *widget, const char *values = "[]",
                                                            const char *placeholder = "") {
        q = question(std::string(R"({"id": 1001, "text": "Title", "tat": ":title", "answer_widget": ")") +
                     widget + R"(", "placeholder": ")" + placeholder + R"("})");
        a = answer(std::string(R"({"id": 9001, "question_id": 1001, "values": )") + values + "}");
        auto editor = showChild<PLRBugFormTextTableViewController>(PLRBugFormTextStackScene, a, q);
        textView = editor->textViewCell()->expandingTextView();
        return editor;
    }
    std::string stored() const {
        auto value = a->answerValue();
        return value && value->isText() ? *value->asText() : std::string("<none>");
    }
    // Counted in UTF-16 units, the unit of the limits, not in the bytes of the UTF-8 string.
    size_t storedLength() const { return platform::utf16Length(stored()); }
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    void type(const std::string &text) { ASSERT_TRUE(textView->insertText(text)); }
    // Leaves the screen the way the back button does.
    void goBack() {
        // The editor is the root of its stack and has nothing to pop to, so covering it with an
        // empty screen is what makes it disappear without Done.
        stack->pushViewController(std::make_shared<Panelry::ViewController>(), false);
        driver.pump();
    }

    std::shared_ptr<PLRQuestion> q;
    std::shared_ptr<PLRAnswer> a;
    std::shared_ptr<PLRExpandingTextView> textView;
};

TEST_F(TextEditorTest, OneRowUnderTheQuestionWithTheKeyboardUpAndDoneShown) {
    auto editor = open("Text Field", R"(["Earlier"])");
    auto table = editor->tableView();
    EXPECT_EQ(table->numberOfRows(0), 1);
    EXPECT_EQ(table->headerTitle(0), std::optional<std::string>("Title"));
    EXPECT_EQ(table->cellForRow({0, 0}), editor->textViewCell());
    EXPECT_EQ(textView->text(), "Earlier");
    EXPECT_TRUE(textView->isFirstResponder());
    EXPECT_EQ(editor->navigationItem().rightBarButtonItem(), editor->doneButton());
    EXPECT_EQ(editor->textViewCell()->minimumHeight(), 100);
    driver.hideKeyboard();
    EXPECT_EQ(editor->navigationItem().rightBarButtonItem(), nullptr);
}

struct LimitCase {
    const char *widget;
    size_t limit;
    float minimumHeight;
};

// googletest finds this by argument lookup and names the widget in its messages instead of dumping
// the struct's bytes.
void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.widget; }

class TextEditorLimitTest : public TextEditorTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TextEditorLimitTest, StoresUpToTheLimitAndCutsTheTextOnABackExit) {
    auto [widget, limit, minimumHeight] = GetParam();
    auto editor = open(widget);
    EXPECT_EQ(editor->textViewCell()->minimumHeight(), minimumHeight);
    // For "Text Field", 254 letters plus "b" make exactly 255, which is still allowed. The "c"
    // below makes 256, so the footer shows 255 - 256 = -1 while the stored text stays at 255
    // units.
    type(std::string(limit - 1, 'a'));
    type("b");
    EXPECT_EQ(storedLength(), limit);
    EXPECT_EQ(editor->footerLabel()->text(), "");
    EXPECT_TRUE(editor->doneButton()->isEnabled());

    type("c");
    EXPECT_EQ(storedLength(), limit); // the last text within the limit
    EXPECT_EQ(editor->footerLabel()->text(), "-1");
    EXPECT_EQ(editor->footerLabel()->font().pointSize, 12);
    EXPECT_FALSE(editor->doneButton()->isEnabled());
    EXPECT_FALSE(editor->doneButton()->tap());

    ASSERT_TRUE(textView->deleteBackward());
    EXPECT_EQ(editor->footerLabel()->text(), "");
    EXPECT_TRUE(editor->doneButton()->isEnabled());
    // Puts the text one unit over again, so that the exit has something to cut; the result must
    // end in "b", without the "d".
    type("d");
    goBack();
    EXPECT_EQ(stored(), std::string(limit - 1, 'a') + "b");
    // The one entry comes from the exit; the five edits before it told the delegate nothing.
    ASSERT_EQ(delegate->changed.size(), 1u);
    EXPECT_EQ(delegate->changed[0], q);
}

INSTANTIATE_TEST_SUITE_P(Limits, TextEditorLimitTest,
                         ::testing::Values(LimitCase{"Text Field", 255, 100},
                                           LimitCase{"Text Area", 4096, 200}),
                         [](const ::testing::TestParamInfo<LimitCase> &param) {
                             // Test names may not contain the space in the widget's name, so the
                             // limit picks the suffix. A further case with another limit would
                             // also become "TextArea" and clash.
                             return param.param.limit == 255 ? std::string("TextField")
                                                             : std::string("TextArea");
                         });

TEST_F(TextEditorTest, ASurrogatePairAtTheLimitIsNeverSplit) {
    open("Text Field");
    type(std::string(254, 'a'));
    // The limit of 255 falls between the two halves of the pair. A plain cut there would keep half
    // a character, so the text must fall back to 254 units.
    type("\xF0\x9F\x98\x80"); // one code point, two UTF-16 units: 256 units
    EXPECT_EQ(storedLength(), 254u);
    goBack();
    EXPECT_EQ(stored(), std::string(254, 'a'));
    EXPECT_TRUE(platform::isValidUTF8(stored()));
}

TEST_F(TextEditorTest, DoneTrimsTellsTheEditorTwiceAndPops) {
    auto root = std::make_shared<Panelry::ViewController>();
    auto editor = open("Text Area");
    // Puts a screen beneath the editor, so that Done has somewhere to pop to.
    stack->setViewControllers({root, editor}, false);
    driver.pump();
    type("  word \n");
    EXPECT_EQ(stored(), "  word \n"); // as typed until committed
    ASSERT_TRUE(editor->doneButton()->tap());
    EXPECT_EQ(stored(), "word");
    EXPECT_FALSE(textView->isFirstResponder());
    ASSERT_TRUE(waitUntil([&] { return stack->topViewController() == root; }));
    ASSERT_EQ(delegate->changed.size(), 2u); // Done, then the disappearance
    EXPECT_EQ(delegate->changed[1], q);
}

TEST_F(TextEditorTest, APlaceholderShowsUntilTheFirstCharacter) {
    open("Text Field", "[]", "Say what happened");
    auto label = textView->placeholderLabel();
    EXPECT_EQ(label->text(), "Say what happened");
    EXPECT_EQ(label->font().pointSize, 17);
    EXPECT_FALSE(label->isHidden());
    ASSERT_TRUE(driver.type("x").ok());
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(stored(), "x");
}

TEST_F(TextEditorTest, WithoutAnAnswerNothingIsStoredButTheEditorIsTold) {
    q = question(R"({"id": 1001, "text": "Title", "answer_widget": "Text Field"})");
    // open() would create an answer, so the scene is shown directly with a null one; typing and
    // committing must both cope with that.
    auto editor = showChild<PLRBugFormTextTableViewController>(PLRBugFormTextStackScene, nullptr, q);
    ASSERT_TRUE(editor->textViewCell()->expandingTextView()->insertText("typed"));
    editor->commitEdit();
    EXPECT_EQ(delegate->changed.size(), 1u);
}

TEST_F(TextEditorTest, ATextOfAnotherAnswerTypeIsNeverStored) {
    // The "Popup" widget gives the question a type other than text, so the editor must leave the
    // answer without a value even after a commit.
    q = question(R"({"id": 1001, "text": "Pick", "answer_widget": "Popup"})");
    a = answer(R"({"id": 9001, "question_id": 1001, "values": []})");
    auto editor = showChild<PLRBugFormTextTableViewController>(PLRBugFormTextStackScene, a, q);
    ASSERT_TRUE(editor->textViewCell()->expandingTextView()->insertText("typed"));
    editor->commitEdit();
    EXPECT_FALSE(a->answerValue());
}

// With the application's own strings the over-limit footer states the excess in words that fit
// a negative balance, and the screen shows it under the text.
TEST_F(TextEditorTest, TheApplicationsFooterReadsRightPastTheLimit) {
    // Replaces the bare-count table from SetUp, and has to happen before the editor is shown.
    PLRSetApplicationBundle(platform::Bundle::atPath(PLUMORA_UI_RESOURCES_DIR));
    auto editor = open("Text Field");
    // The limit is 255, so the balance is 255 - 300 = -45.
    type(std::string(300, 'a'));
    const std::string footer = editor->footerLabel()->text();
    EXPECT_EQ(footer, "Over the character limit (-45)");
    EXPECT_EQ(driver.dump().find("remaining"), std::string::npos) << driver.dump();
    EXPECT_NE(driver.dump().find("footer \"" + footer + "\""), std::string::npos) << driver.dump();
}

TEST_F(TextEditorTest, TheRowGrowsWithItsTextAndKeepsTheKeyboard) {
    auto editor = open("Text Area");
    auto table = editor->tableView();
    // Showing the screen may already have run updates, so the count and the height are compared
    // with their values before typing.
    int updates = table->counters().updateBlocks;
    float before = editor->textViewCell()->desiredHeight();
    ASSERT_TRUE(driver.type(std::string(40, '\n')).ok()); // typed one by one: every line grows the row
    EXPECT_GT(editor->textViewCell()->desiredHeight(), before);
    EXPECT_GT(table->counters().updateBlocks, updates);
    EXPECT_TRUE(textView->isFirstResponder());
    // The table must be given the height the cell now wants, or the grown text would not fit its
    // row.
    EXPECT_EQ(*editor->heightForRow(*table, {0, 0}), editor->textViewCell()->desiredHeight());
}

} // namespace
