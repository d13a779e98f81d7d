// One choice of the choice picker: its title, and a check mark when the answer holds its value.
#pragma once

#include <PlumoraData/bug_form.h>

#include <Panelry/table_view.h>

#include <foundation/value.h>

#include <optional>
#include <string>

class PLRChoiceCell : public Panelry::TableViewCell {
public:
    using Panelry::TableViewCell::TableViewCell;
    std::string className() const override { return "PLRChoiceCell"; }

    const std::optional<PLRQuestionChoice> &choice() const { return choice_; }
    void updateWithChoice(const PLRQuestionChoice &choice);
    // Checked when the choice's value equals the answer's value exactly.
    void evaluateSelectionWithValue(const std::optional<platform::Value> &value);
    // Checked when the list holds the choice's value.
    void evaluateSelectionWithValues(const std::optional<platform::Value::Array> &values);

private:
    std::optional<PLRQuestionChoice> choice_;
};
