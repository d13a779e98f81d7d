// The question-group view and its file rows: file groups, requirement matching, placeholders and
// multi-value answers, area display names, the layout metrics and the file-row icon.
#include "summary_fixture.h"

#include "summary/PLRFileAttachmentView.h"
#include "summary/PLRSummaryStyle.h"

#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/response_summary.h>

#include <Panelry/layout.h>

namespace {

using plr_summary_test::SummaryFixture;

// The tests run from the portal's fixtures to finished rows: loadVariant changes the fixtures,
// mirrors the project and fills summary, then a test makes a group view from one of its sections
// and reads rows() by index. Row 0 is the title; after it come question and answer labels in
// pairs, or file rows in the files group. The views are not shown in a window, so a test that
// reads frames has to call layOut first. The icon test needs no project and builds its file rows
// directly.
class GroupViewTest : public SummaryFixture {
protected:
    static constexpr int64_t kVariantID = 5101;
    // A copy of draft 5001 with three values on the networks question, and three files (two matching the
    // Wi-Fi requirement) plus a notes question in the files group.
    void loadVariant() {
        // This has to come before loadProject, which mirrors whatever the portal serves at that
        // moment.
        changeFixtures([](testing_portal::FixtureSet &f) {
            auto &groups = *(*f.form(201)->asDictionary())["question_groups"].asArray();
            auto &files = *groups[2].asDictionary();
            // The notes answer must not appear in the files group: the file test counts a title
            // and file rows only, so a text question placed among the files would raise that
            // count.
            files["questions"].asArray()->push_back(
                platform::Value(platform::Value::Dictionary{{"id", platform::Value(int64_t(410))},
                                                            {"text", platform::Value("Notes")},
                                                            {"answer_widget", platform::Value("Text Field")},
                                                            {"sort_order", platform::Value(int64_t(2))}}));
            // A response of its own: the stand-in keeps the state of those it already serves.
            platform::Value variant = *f.response(5001);
            (*variant.asDictionary())["id"] = platform::Value(kVariantID);
            auto &answers = *(*variant.asDictionary())["answers"].asArray();
            // An answer's "values" is a list even when it holds a single text, as with "see
            // attached" below.
            auto values = [](std::vector<std::string> texts) {
                platform::Value::Array out;
                for (auto &t : texts)
                    out.push_back(platform::Value(t));
                return platform::Value(out);
            };
            // Moving each id up by 1000 keeps the copied answers apart from those of draft 5001.
            // The loop has to run before the new answer is added, or that one's 7010 would become
            // 8010.
            for (auto &answer : answers) {
                auto &a = *answer.asDictionary();
                a["id"] = platform::Value(*a["id"].asInt64() + 1000);
                if (a["question_id"].asInt64() == 406)
                    a["values"] = values({"home", "office", "public"});
                if (a["question_id"].asInt64() == 409)
                    a["values"] = values({"wifi-a.log", "wifi-b.log", "notes.txt"});
            }
            answers.push_back(
                platform::Value(platform::Value::Dictionary{{"id", platform::Value(int64_t(7010))},
                                                            {"question_id", platform::Value(int64_t(410))},
                                                            {"values", values({"see attached"})}}));
            // Filed under form 201, the form extended above, so that the answer to question 410
            // finds its question.
            f.putResponse(201, "draft", variant);
        });
        loadProject();
        draft = response(kVariantID);
        ASSERT_TRUE(draft);
        // The refresh brings in the answers, so it has to end before the summary is built from the
        // draft.
        refreshResponse(kVariantID);
        ASSERT_TRUE(draft);

        summary.updateWithFormResponse(draft);
        // The tests ask for sections 0 to 2 without checking again, so a fixture with fewer groups
        // should fail here.
        ASSERT_EQ(summary.sectionCount(), 3u);
    }
    // Lays the view out alone at a width.
    static void layOut(const std::shared_ptr<PLRQuestionGroupView> &view, double width = 320) {
        // The height starts at 0 because layout works it out; tests read it back from frame(). The
        // metrics test builds its numbers on the default width of 320.
        view->setFrame(Panelry::Rect::make(0, 0, width, 0));
        view->layoutIfNeeded();
        view->layoutIfNeeded(); // the labels wrap at the width the first pass gave them
    }
    // Null when the row is not a label, as with a file row.
    static std::shared_ptr<Panelry::Label> label(const Panelry::ViewRef &row) {
        return std::dynamic_pointer_cast<Panelry::Label>(row);
    }
    // Null for label rows, which lets the file test use it to check what kind a row is.
    static std::shared_ptr<PLRFileAttachmentView> fileRow(const Panelry::ViewRef &row) {
        return std::dynamic_pointer_cast<PLRFileAttachmentView>(row);
    }
    // Null until loadVariant has run.
    std::shared_ptr<PLRFormResponse> draft;
    PLRResponseSummary summary;
};

// The row count follows from three files and two requirements: each file gets a row, and the one
// unmet requirement adds another, so 3 + 1 file rows and the title make 5.
TEST_F(GroupViewTest, FileGroupShowsMatchedPlainAndMissingFilesOnly) {
    loadVariant();
    auto view = PLRQuestionGroupView::make(summary.simpleGroupInSection(2), true);
    auto rows = view->rows();
    ASSERT_EQ(rows.size(), 5u) << "a title and four file rows, no question labels";
    EXPECT_EQ(label(rows[0])->text(), "Files");
    // Asserted up front because the checks below use the cast rows without testing them for null.
    for (size_t i = 1; i < rows.size(); ++i)
        ASSERT_TRUE(fileRow(rows[i])) << i;
    // Two files match the Wi-Fi requirement: the first in the answer's order takes it.
    EXPECT_EQ(fileRow(rows[1])->answerLabel()->text(), "wifi-a.log");
    ASSERT_TRUE(fileRow(rows[1])->requirement());
    EXPECT_EQ(fileRow(rows[1])->requirement()->name(), "Wi-Fi diagnostics");
    EXPECT_EQ(fileRow(rows[2])->answerLabel()->text(), "wifi-b.log");
    // A requirement is used up by its first match. This name fits the Wi-Fi requirement as well,
    // yet the row is shown as a plain file.
    EXPECT_FALSE(fileRow(rows[2])->requirement());
    EXPECT_EQ(fileRow(rows[3])->answerLabel()->text(), "notes.txt");
    EXPECT_FALSE(fileRow(rows[3])->requirement());
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_EQ(fileRow(rows[i])->answerLabel()->textColor(), Panelry::Color::black());
    // The requirement no file meets comes last, in red, with its name.
    EXPECT_EQ(fileRow(rows[4])->answerLabel()->text(), "System logs");
    EXPECT_EQ(fileRow(rows[4])->answerLabel()->textColor(), Panelry::Color::rgba(1, 0, 0));
    // A row for a missing file carries its requirement too, so having a requirement does not by
    // itself mean that a file was matched.
    EXPECT_EQ(fileRow(rows[4])->requirement()->name(), "System logs");
}

TEST_F(GroupViewTest, AnswersShowPlaceholdersLinesAndAreaNames) {
    loadVariant();
    auto first = PLRQuestionGroupView::make(summary.simpleGroupInSection(0), false);
    auto rows = first->rows();
    // Finds a question by its text and returns the row right after it, relying on each answer
    // following its question. The search skips the title and stops one row early so that i + 1
    // stays in range. It returns null for an unknown question, hence the assertion before each
    // use.
    auto answerTo = [&](const std::string &question) -> std::shared_ptr<Panelry::Label> {
        for (size_t i = 1; i + 1 < rows.size(); ++i)
            if (label(rows[i])->text() == question)
                return label(rows[i + 1]);
        return nullptr;
    };
    ASSERT_TRUE(answerTo("Title"));
    EXPECT_EQ(answerTo("Title")->text(), "Wi-Fi drops after sleep");
    EXPECT_EQ(answerTo("Title")->textColor(), Panelry::Color::black());
    ASSERT_TRUE(answerTo("What happened?"));
    // An unanswered question keeps an answer row, in gray instead of black, so the pairing of
    // questions and answers holds.
    EXPECT_EQ(answerTo("What happened?")->text(), "UNANSWERED_QUESTION_PLACEHOLDER");
    EXPECT_EQ(answerTo("What happened?")->textColor(), Panelry::Color::white(2.0 / 3.0));
    ASSERT_TRUE(answerTo("Area"));
    EXPECT_EQ(answerTo("Area")->text(), "Wi-Fi") << "the form's display name, not the keyword";

    auto details = PLRQuestionGroupView::make(summary.simpleGroupInSection(1), true);
    // Needed here because a height is compared below; the first group was read for text and colour
    // only.
    layOut(details);
    auto detailRows = details->rows();
    ASSERT_GE(detailRows.size(), 3u);
    EXPECT_EQ(label(detailRows[1])->text(), "Which networks were around?");
    auto networks = label(detailRows[2]);
    // The values keep the answer's order and are joined by carriage returns. Three values give two
    // separators, and the height check shows that each separator starts a new line.
    EXPECT_EQ(networks->text(), "home\roffice\rpublic");
    EXPECT_EQ(networks->frame().height(), 3 * Panelry::lineHeight(PLRSummaryStyle::answerFont()));
}

TEST_F(GroupViewTest, LayoutFollowsTheGroupMetrics) {
    loadVariant();
    auto view = PLRQuestionGroupView::make(summary.simpleGroupInSection(0), true);
    layOut(view);
    ASSERT_TRUE(view->divider());
    // The divider starts 25 from the left and ends 8 from the right: 25 + 287 = 312. Being 0.5
    // high, it moves the title's top to 0.5 + 10 = 10.5.
    EXPECT_EQ(view->divider()->frame(), Panelry::Rect::make(25, 0, 320 - 33, 0.5));
    EXPECT_EQ(view->divider()->backgroundColor(), Panelry::Color::white(0.8));
    auto rows = view->rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0]->frame().minY(), 10.5) << "title 10 below the divider";
    EXPECT_EQ(rows[1]->frame().minY(), rows[0]->frame().maxY() + 10) << "question 10 below the title";
    EXPECT_EQ(rows[2]->frame().minY(), rows[1]->frame().maxY() + 5) << "answer 5 below its question";
    EXPECT_EQ(rows[3]->frame().minY(), rows[2]->frame().maxY() + 10) << "next question 10 below";
    for (const auto &row : rows) {
        // The rows share the divider's insets, so they end at 320 - 8 = 312 as well.
        EXPECT_EQ(row->frame().minX(), 25);
        EXPECT_EQ(row->frame().maxX(), 312);
    }
    EXPECT_EQ(view->frame().height(), rows.back()->frame().maxY() + 15);
    // Looked up by item and attribute, so the test does not depend on the order in which the view
    // adds its constraints. The low priority lets this bottom give way when something stronger
    // fixes the view's height.
    auto bottom = std::find_if(view->constraints().begin(), view->constraints().end(), [&](const auto &c) {
        return c->firstItem() == rows.back().get() && c->firstAttribute() == Panelry::LayoutAttribute::Bottom;
    });
    ASSERT_NE(bottom, view->constraints().end());
    EXPECT_EQ((*bottom)->priority(), Panelry::kLayoutPriorityDefaultLow);

    auto title = label(rows[0]);
    EXPECT_EQ(title->font().familyName, "Helvetica Neue");
    // Worked out from the preferred headline font, so the check holds at other text sizes: a
    // headline of 17 points would give 20.4.
    EXPECT_EQ(title->font().pointSize, 1.2 * Panelry::Font::preferredFontForTextStyle("headline").pointSize);
    EXPECT_EQ(title->textColor(), Panelry::Color::white(0.5));
    EXPECT_TRUE(label(rows[1])->font().bold);

    // Without a divider the title is 10 below the top; file rows are 10 below it, then 5 apart.
    auto files = PLRQuestionGroupView::make(summary.simpleGroupInSection(2), false);
    layOut(files);
    auto fileRows = files->rows();
    EXPECT_FALSE(files->divider());
    EXPECT_EQ(fileRows[0]->frame().minY(), 10);
    EXPECT_EQ(fileRows[1]->frame().minY(), fileRows[0]->frame().maxY() + 10);
    EXPECT_EQ(fileRows[2]->frame().minY(), fileRows[1]->frame().maxY() + 5);
    // The last row is the missing file, which keeps the same gap as the rows for attached files.
    EXPECT_EQ(fileRows[4]->frame().minY(), fileRows[3]->frame().maxY() + 5);
}

TEST_F(GroupViewTest, IconIsSizedByTheFontAndKeepsItsAspect) {
    Panelry::Font font = Panelry::Font::systemFont(20);
    auto withIcon =
        PLRFileAttachmentView::make(std::string("trace.log"), nullptr, font, Panelry::Color::black());
    withIcon->setFrame(Panelry::Rect::make(0, 0, 300, 0));
    withIcon->layoutIfNeeded();
    ASSERT_TRUE(withIcon->iconView()->image());
    // Compared with the lookup's own result, so a different icon for log files does not break this
    // layout test.
    EXPECT_EQ(withIcon->iconView()->image()->name(), PLRFileRequirement::iconForFileName("trace.log"));
    EXPECT_EQ(withIcon->iconView()->frame().height(), 22);
    EXPECT_EQ(withIcon->iconView()->frame().width(), 22) << "the icon is square";
    // The icon is 22 wide and starts at the left edge, so the label begins at 22 + 8 = 30.
    EXPECT_EQ(withIcon->answerLabel()->frame().minX(), 30) << "8 after the icon";
    EXPECT_EQ(withIcon->answerLabel()->frame().maxX(), 300);
    EXPECT_EQ(withIcon->iconView()->frame().midY(), withIcon->frame().height() / 2) << "centred vertically";

    // With no file name there is no image and the icon shrinks to width 0. The gap of 8 remains,
    // so the label starts at 0 + 8.
    auto without = PLRFileAttachmentView::make(std::nullopt, nullptr, font, Panelry::Color::black());
    without->setFrame(Panelry::Rect::make(0, 0, 300, 0));
    without->layoutIfNeeded();
    EXPECT_FALSE(without->iconView()->image());
    EXPECT_EQ(without->iconView()->frame().width(), 0);
    EXPECT_EQ(without->answerLabel()->frame().minX(), 8);
}

} // namespace
