/*
 * Keeps a copy of one choice and turns the answer into a check mark by comparing values;
 * updateWithChoice has to run first, because both evaluate methods read that copy.
 */
#include "editor/PLRChoiceCell.h"

void PLRChoiceCell::updateWithChoice(const PLRQuestionChoice &choice) {
    choice_ = choice;
    textLabel()->setNumberOfLines(0);
    textLabel()->setText(choice.title());
    textLabel()->setTextAlignment(Panelry::TextAlignment::Left);
}

void PLRChoiceCell::evaluateSelectionWithValue(const std::optional<platform::Value> &value) {
    // A missing choice, choice value or answer gives no check mark, so two absent values do not
    // count as a match.
    bool checked = choice_ && choice_->value() && value && *choice_->value() == *value;
    setAccessoryType(checked ? Panelry::CellAccessory::Checkmark : Panelry::CellAccessory::None);
}

void PLRChoiceCell::evaluateSelectionWithValues(const std::optional<platform::Value::Array> &values) {
    bool checked = false;
    if (choice_ && choice_->value() && values)
        for (const auto &v : *values)
            checked = checked || v == *choice_->value();
    setAccessoryType(checked ? Panelry::CellAccessory::Checkmark : Panelry::CellAccessory::None);
}
