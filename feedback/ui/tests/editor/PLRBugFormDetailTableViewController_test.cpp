// The choice picker: rows without the prompt, the marks by answer type, check boxes toggling
// their value in the answer's list, single choices picking and closing, and the scroll to the
// current answer.
#include "PLREditorChildFixture.h"

#include "editor/PLRBugFormDetailTableViewController.h"
#include "editor/PLRChoiceCell.h"

#include <algorithm>

namespace {

using plr_editor_child_test::PLREditorChildFixture;

// Opens the choice picker on a question and an answer built from JSON, taps rows, and then checks
// three things: the ticks in the table, the value list in the answer, and the questions reported
// to the delegate. The fixture keeps question, answer and picker as members, so open() or an
// equivalent setup has to run before tap() and checkedTitles(); values() also needs an answer.
class ChoicePickerTest : public PLREditorChildFixture {
protected:
    // Builds a question with four options, the first being the prompt with value "-1".
    // answerFields is pasted in directly after question_id, so it is either empty or starts with a
    // comma, as in , "values": ["wifi"].
    std::shared_ptr<PLRBugFormDetailTableViewController> open(const char *widget, const char *answerFields) {
        q = question(
            std::string(R"({"id": 1003, "text": "Area", "tat": ":area", "answer_widget": ")") + widget +
            R"(", "choice_set": {"choice_options": [["Pick one", "-1"], ["Wi-Fi", "wifi"], ["Audio", "audio"], ["Video", "video"]]}})");
        a = answer(std::string(R"({"id": 9003, "question_id": 1003)") + answerFields + "}");
        picker = showChild<PLRBugFormDetailTableViewController>(PLRBugFormDetailStackScene, a, q);
        return picker;
    }
    // Reads the visible cells, so a ticked row scrolled out of view would not be reported.
    std::vector<std::string> checkedTitles() {
        std::vector<std::string> titles;
        for (const auto &cell : picker->tableView()->visibleCells())
            if (cell->accessoryType() == Panelry::CellAccessory::Checkmark)
                titles.push_back(cell->textLabel()->text());
        return titles;
    }
    // Rows count from the first real choice, since the prompt has none: 0 is Wi-Fi, 1 Audio, 2
    // Video.
    void tap(int row) { picker->tableView()->tapRow({0, row}); }
    // A missing list reads as an empty one here; a test that has to tell them apart asks
    // a->values() itself.
    platform::Value::Array values() const { return a->values().value_or(platform::Value::Array{}); }

    std::shared_ptr<PLRQuestion> q;
    std::shared_ptr<PLRAnswer> a;
    std::shared_ptr<PLRBugFormDetailTableViewController> picker;
};

TEST_F(ChoicePickerTest, ThePromptIsNeverListed) {
    open("Popup", "");
    auto table = picker->tableView();
    ASSERT_EQ(table->numberOfRows(0), 3);
    EXPECT_EQ(table->cellForRow({0, 0})->textLabel()->text(), "Wi-Fi");
    EXPECT_EQ(table->headerTitle(0), std::optional<std::string>("Area"));
    EXPECT_EQ(table->footerTitle(0), std::nullopt);
    EXPECT_TRUE(checkedTitles().empty());
}

// Ticks come out in row order whatever the order in the answer. Removing "audio" leaves ["wifi"],
// and ticking Video appends to it, giving ["wifi", "video"].
TEST_F(ChoicePickerTest, CheckBoxesToggleTheirValueAndStayOpen) {
    open("Check Box", R"(, "values": ["audio", "wifi", "audio"])");
    EXPECT_EQ(picker->tableView()->footerTitle(0), std::optional<std::string>("CHECKBOX_FOOTER_TITLE"));
    EXPECT_EQ(checkedTitles(), (std::vector<std::string>{"Wi-Fi", "Audio"}));
    tap(1); // "Audio" was there twice: both entries go
    EXPECT_EQ(values(), platform::Value::Array{platform::Value("wifi")});
    tap(2);
    EXPECT_EQ(values(), (platform::Value::Array{platform::Value("wifi"), platform::Value("video")}));
    EXPECT_EQ(checkedTitles(), (std::vector<std::string>{"Wi-Fi", "Video"}));
    EXPECT_EQ(delegate->changed.size(), 2u);
    // Gives a close the chance to happen before checking that the picker is still on top.
    driver.pump();
    EXPECT_EQ(stack->topViewController(), picker);
}

TEST_F(ChoicePickerTest, ATickOnAnAnswerWithoutValuesLeavesThatOneValue) {
    open("Check Box", "");
    // Makes sure the list is really absent and not empty, which values() would not reveal.
    ASSERT_FALSE(a->values());
    tap(0);
    EXPECT_EQ(values(), platform::Value::Array{platform::Value("wifi")});
    EXPECT_EQ(checkedTitles(), std::vector<std::string>{"Wi-Fi"});
}

TEST_F(ChoicePickerTest, ARadioPickLeavesOneCheckTellsTheEditorAndCloses) {
    auto root = std::make_shared<Panelry::ViewController>();
    open("Radio Button", R"(, "values": ["wifi"])");
    // The picker needs a controller beneath it, or closing would have nowhere to return to.
    stack->setViewControllers({root, picker}, false);
    driver.pump();
    EXPECT_EQ(checkedTitles(), std::vector<std::string>{"Wi-Fi"});
    tap(2);
    EXPECT_EQ(checkedTitles(), std::vector<std::string>{"Video"});
    EXPECT_EQ(values(), platform::Value::Array{platform::Value("video")});
    ASSERT_EQ(delegate->changed.size(), 1u);
    EXPECT_EQ(delegate->changed[0], q);
    // The pop may take a while to complete, so the test waits for it instead of checking at once.
    ASSERT_TRUE(waitUntil([&] { return stack->topViewController() == root; }));
}

TEST_F(ChoicePickerTest, AValueDifferingInCaseScrollsIntoViewWithoutACheck) {
    open("Popup", R"(, "values": ["VIDEO"])");
    // "VIDEO" matches the value "video" when case is ignored, which is enough to scroll to row 2.
    // The tick needs an exact match, so no row has one.
    EXPECT_EQ(picker->getPathToScrollTo(), std::optional<Panelry::IndexPath>(Panelry::IndexPath{0, 2}));
    EXPECT_EQ(picker->tableView()->scrollTarget(),
              std::optional<Panelry::IndexPath>(Panelry::IndexPath{0, 2}));
    EXPECT_TRUE(checkedTitles().empty());
}

TEST_F(ChoicePickerTest, WithoutAnAnswerPicksChangeNothingButTheEditorIsTold) {
    q = question(R"({"id": 1003, "text": "Area", "answer_widget": "Check Box",
                     "choice_set": {"choice_options": [["Wi-Fi", "wifi"]]}})");
    // With a null answer there is nowhere to store the pick and no row to scroll to, yet the tap
    // must not fail and the delegate still hears of it once.
    picker = showChild<PLRBugFormDetailTableViewController>(PLRBugFormDetailStackScene, nullptr, q);
    EXPECT_EQ(picker->getPathToScrollTo(), std::nullopt);
    tap(0);
    EXPECT_TRUE(checkedTitles().empty());
    EXPECT_EQ(delegate->changed.size(), 1u);
}

// A question that lacks a choice_set gives a section with no rows.
TEST_F(ChoicePickerTest, AQuestionWithoutChoicesShowsAnEmptyList) {
    q = question(R"({"id": 1003, "text": "Area", "answer_widget": "Popup"})");
    picker = showChild<PLRBugFormDetailTableViewController>(PLRBugFormDetailStackScene, nullptr, q);
    EXPECT_EQ(picker->tableView()->numberOfRows(0), 0);
}

} // namespace
