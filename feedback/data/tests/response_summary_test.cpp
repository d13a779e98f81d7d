// The response summary: sections per group, questions left out when unanswered, not asked or the
// opt-out reason, and a rebuild for another response.
#include "fixture.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/response_summary.h>

namespace {

class ResponseSummaryTest : public plr_test::StoreFixture {
protected:
    std::shared_ptr<PLRFormResponse> response(int64_t id) {
        auto found = PLRConvenience::findFeedbackObjectWithEntityName(*context, "FormResponse", id);
        return found.ok() ? std::dynamic_pointer_cast<PLRFormResponse>(*found) : nullptr;
    }
};

TEST_F(ResponseSummaryTest, SectionsAndListedQuestions) {
    ASSERT_TRUE(PLRManagedFeedbackObject::importObject<PLRBugForm>(plr_test::readFixture("summary_form.json"),
                                                                   *context)
                    .ok());
    PLRResponseSummary summary;
    summary.updateWithFormResponse(response(90));
    ASSERT_EQ(summary.sectionCount(), 3u);
    std::vector<int64_t> first;
    for (const auto &q : summary.simpleGroupInSection(0).allQuestions())
        first.push_back(*q->ID());
    EXPECT_EQ(first, (std::vector<int64_t>{1, 4})); // opt-out reason and the failed condition left out
    EXPECT_EQ(summary.simpleGroupInSection(0).answerInRow(1)->ID(), std::optional<int64_t>(904));
    EXPECT_EQ(summary.simpleGroupInSection(1).questionCount(), 0u);
    EXPECT_EQ(summary.simpleGroupInSection(2).questionCount(), 1u);

    summary.updateWithFormResponse(response(91));
    ASSERT_EQ(summary.sectionCount(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(summary.simpleGroupInSection(i).questionCount(), 0u);
    EXPECT_EQ(summary.formResponse(), response(91));
}

} // namespace
