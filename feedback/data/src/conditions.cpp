// Conditional questions: whether a question is asked, and the condition expression evaluator.
//
// Operator chains run in a loop (10^5 pairs cost no stack); nesting recurses at most 64 arrays deep.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>

#include <foundation/text.h>

namespace {

constexpr int kMaxConditionDepth = 64;

// Carries no data: throwing it unwinds all the nested evaluate calls at once, so none of them
// needs to pass a failure upwards.
struct TooDeep {};

// A missing value is false, and so is anything other than a boolean, number or text, such as null.
// A number is true unless it is zero: 0.5 is true, 0 is false.
bool truthy(const std::optional<platform::Value> &v) {
    if (!v)
        return false;
    if (v->isBoolean())
        return *v->asBool();
    if (v->isNumber())
        return v->asDouble().value_or(0) != 0;
    if (v->isText())
        return platform::textBoolValue(*v->asText());
    return false;
}

// Folds a flat array of operand, operator, operand and so on from left to right, without
// precedence. [1, ":or", 1, ":and", 0] first gives 1 for the ":or", then 1 ":and" 0, so the result
// is false.
class Evaluator {
public:
    explicit Evaluator(const PLRFormResponse &response) : response_(response) {}

    // Throws TooDeep past the nesting limit.
    bool evaluate(const platform::Value &expression, int depth) {
        // The outermost array has depth 1, so 64 nested levels are evaluated and the 65th throws.
        if (depth > kMaxConditionDepth)
            throw TooDeep{};
        const auto &e = *expression.asArray();
        if (e.empty())
            return true;
        // A lone operand has no operator to apply: a nested array passes its own result through,
        // and a text asks whether the answer for that role is true.
        if (e.size() == 1)
            return e[0].isArray() ? evaluate(e[0], depth + 1) : truthy(left(e[0], depth));
        std::optional<platform::Value> value = left(e[0], depth);
        // i stands on an operator and i + 1 on its right operand. If the array ends with an
        // operator, right stays empty, which makes ":and" and ":==" false and ":!=" true.
        for (size_t i = 1; i < e.size(); i += 2) {
            const platform::Value &op = e[i];
            std::optional<platform::Value> right;
            // Text on the right is taken literally, not looked up as a role. A nested array is
            // evaluated even when the left side already decides the result, so it can still throw
            // TooDeep.
            if (i + 1 < e.size())
                right =
                    e[i + 1].isArray() ? platform::Value(evaluate(e[i + 1], depth + 1) ? 1 : 0) : e[i + 1];
            // The result is the number 1 or 0, not text. A later ":==" in the same chain therefore
            // yields false and ":!=" yields true.
            value = platform::Value(step(value, op, right) ? 1 : 0);
        }
        return truthy(value);
    }

private:
    std::optional<platform::Value> left(const platform::Value &element, int depth) {
        if (element.isArray())
            return platform::Value(evaluate(element, depth + 1) ? 1 : 0);
        if (element.isNumber() || element.isBoolean())
            return element;
        // Text on the left names a role, so ["area", ":==", "Mail"] compares the answer for the
        // role "area" with the word "Mail".
        if (element.isText())
            return response_.findAnswerForRole(*element.asText());
        return std::nullopt;
    }

    // An operator that is unknown or not text counts as met, in line with evaluateConditional,
    // which also answers true for what it cannot evaluate.
    static bool step(const std::optional<platform::Value> &l, const platform::Value &op,
                     const std::optional<platform::Value> &r) {
        const std::string *name = op.asText();
        // Only two texts can be equal. With no answer on the left, ":==" is false and ":!=" is
        // true.
        auto equal = [&] { return l && l->isText() && r && r->isText() && *l->asText() == *r->asText(); };
        if (!name)
            return true;
        if (*name == ":==")
            return equal();
        if (*name == ":!=")
            return !equal();
        if (*name == ":and")
            return truthy(l) && truthy(r);
        if (*name == ":or")
            return truthy(l) || truthy(r);
        return true;
    }

    const PLRFormResponse &response_;
};

} // namespace

bool PLRFormResponse::evaluateConditional(const platform::Value &expression,
                                          std::optional<int64_t> questionID) const {
    if (!expression.isArray())
        return true;
    try {
        return Evaluator(*this).evaluate(expression, 1);
    } catch (const TooDeep &) {
        PLRLog::logWarn("-[PLRFormResponse evaluateConditional:]",
                        "Condition nested too deeply in question %@", questionID);
        return true;
    }
}

// An expression in conditions() takes precedence; the pair of condition question and value is
// consulted only without one.
bool PLRFormResponse::isAnswerExpectedForQuestion(const PLRQuestion &question) const {
    if (!question.isConditional())
        return true;
    if (auto conditions = question.conditions())
        return evaluateConditional(*conditions, question.ID());
    auto conditionQuestion = question.conditionQuestionID();
    if (!conditionQuestion)
        return true;
    auto v = valueForQuestionID(*conditionQuestion);
    auto expected = question.conditionValue();
    // A null expected value is treated as none, so together with an unanswered condition question
    // it means the question is asked.
    if (expected && expected->isNull())
        expected.reset();
    if (!v && !expected)
        return true;
    return v && expected && *v == *expected; // 1 and "1" differ
}
