// What the demo answers on the data set's forms, as a person would read the form: one entry per
// question shown to be answered by typing or choosing, in the form's order. A conditional question
// follows the question it depends on, so it is on screen by the time its turn comes.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <string>
#include <vector>

struct DemoAnswer {
    enum class Kind { Text, Choice };
    std::string question; // the question's text, as its row shows it
    Kind kind = Kind::Text;
    std::string answer; // the text typed, or the title of the choice tapped
    bool conditional = false;
};

// The form the road fills in: the first active bug form of a project's details (the portal's JSON).
struct DemoForm {
    std::vector<DemoAnswer> answers;
    int64_t conditionalQuestionID = 0; // the question asked only after another's answer
    int64_t fileZoneQuestionID = 0;    // the question whose answer names the attached files
};

DemoForm demoFormOfProject(const platform::Value &project);
