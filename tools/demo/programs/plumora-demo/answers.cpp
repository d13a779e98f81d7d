/*
 * Turns a project's JSON details into the answers typed or tapped on its bug form. The chosen
 * form's question groups, then the questions in each, are walked in sort order, and the widget of
 * each question decides between a fixed text and one of its offered choices. The ids of two
 * special questions are noted on the same walk.
 */
#include "answers.h"

#include <algorithm>

namespace {

using platform::Value;

std::string textFor(const std::string &role) {
    if (role == ":title")
        return "Wi-Fi drops after the phone wakes";
    if (role == ":description")
        return "The phone leaves the network each time it wakes from sleep.";
    return "Sleep the phone for a minute, wake it, and watch the Wi-Fi icon.";
}

// "Yes" where it is offered, otherwise the first choice.
std::string choiceFor(const Value &question) {
    // Each option is itself a list with its title first: No, Yes gives "Yes", while Often, Rarely
    // gives "Often". Without options the answer is empty.
    const auto *options = question["choice_set"]["choice_options"].asArray();
    if (!options || options->empty())
        return {};
    for (const auto &option : *options)
        if (option.at(0).textOr() == "Yes")
            return "Yes";
    return options->front().at(0).textOr();
}

// The pointers lead into the caller's JSON, which must outlive them. A null or non-array list
// gives an empty result.
std::vector<const Value *> sortedBy(const Value *list) {
    std::vector<const Value *> items;
    if (const auto *array = list ? list->asArray() : nullptr)
        for (const auto &item : *array)
            items.push_back(&item);
    // A missing sort_order counts as 0, and ties keep their JSON order: 2, none, 1 becomes none,
    // 1, 2.
    std::stable_sort(items.begin(), items.end(), [](const Value *a, const Value *b) {
        return (*a)["sort_order"].asInt64().value_or(0) < (*b)["sort_order"].asInt64().value_or(0);
    });
    return items;
}

} // namespace

DemoForm demoFormOfProject(const platform::Value &project) {
    DemoForm demo;
    auto &answers = demo.answers;
    const auto *forms = project["forms"].asArray();
    if (!forms)
        return demo;
    auto form = std::find_if(forms->begin(), forms->end(), [](const Value &f) {
        return f["is_active"].asInt64().value_or(0) != 0 && f["form_type"].textOr() == "Bug";
    });
    if (form == forms->end())
        return demo;
    // Order matters beyond the form: AppRoad::openSubmitted looks for the report under the first
    // answer.
    for (const Value *group : sortedBy(form->find("question_groups")))
        for (const Value *question : sortedBy(group->find("questions"))) {
            const Value &q = *question;
            // Both ids are taken before the visibility check, so a hidden question is still noted.
            if (q["tat"].textOr() == ":required_file_zone")
                demo.fileZoneQuestionID = q["id"].asInt64().value_or(0);
            if (q.contains("conditional_question_id"))
                demo.conditionalQuestionID = q["id"].asInt64().value_or(0);
            // Only an explicit false hides a question; a missing flag leaves it in.
            if (q["is_visible_in_form"].asBool() == std::optional<bool>(false))
                continue;
            std::string widget = q["answer_widget"].textOr();
            DemoAnswer answer;
            answer.question = q["text"].textOr();
            answer.conditional = q.contains("conditional_question_id");
            if (widget == "Text Field" || widget == "Text Area") {
                answer.answer = textFor(q["tat"].textOr());
            } else if (widget == "Popup") {
                answer.kind = DemoAnswer::Kind::Choice;
                answer.answer = choiceFor(q);
            } else {
                continue; // files are gathered, not answered
            }
            answers.push_back(std::move(answer));
        }
    return demo;
}
