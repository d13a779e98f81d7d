// Validation passes: every declaration form passing and failing with its reason, the categories a
// pass checks, a NO that still installs, and the report.
#include "fixture.h"

#include <axrt/safe_category.h>
#include <axrt/validation.h>

#include <foundation/error.h>

namespace axrt::tests {
namespace {

// Sets up protocols and classes for the declarations to be checked against. A test registers
// categories with category(), runs them with pass(), and reads the outcome from the report that
// pass() hands back.
class ValidationTest : public RuntimeTest {
protected:
    void SetUp() override {
        // One protocol requires its method and the other lists it as optional, so a selector asked
        // for in the wrong set has to fail.
        runtime_.defineProtocol("TRNUIHexIconView").required.insert(sel("hexCenter"));
        runtime_.defineProtocol("ChartUpdaterDelegate")
            .optional.insert(sel("chartUpdater:didReceiveStockChartData:"));
        // DetailView adopts only ChartUpdaterDelegate. TRNUIHexIconView appears merely inside the
        // type of _dragView, which does not make the class conform to it.
        runtime_.defineClass("DetailView", "QOBObject")
            .ivar("_value", "UILabel")
            .ivar("_dragView", "UIView<TRNUIHexIconView>")
            .ivar("_percentage", "d")
            .method("chartLabel", "@", answer("chart"))
            .method("setRingData:animated:", "v@c", answer({}))
            .classMethod("imageWithDiameter:thickness:", "@ff", answer({}))
            .protocol("ChartUpdaterDelegate");
        // Adds nothing of its own, so whatever a check finds on MoveDetailView was inherited.
        runtime_.defineClass("MoveDetailView", "DetailView");
    }
    // The manager is shared, so passes within a test build on each other: the second pass of the
    // repeated-pass test knows what the first installed.
    ValidationManager &m_ = ValidationManager::sharedInstance();

    // Runs one pass over the categories, answering what the checks answer.
    const PassReport &pass(const std::vector<std::string> &categories, bool answerYes = false) {
        // The four arguments are a condition that holds at once, the checks, an unused nullptr,
        // and the step that installs the categories.
        m_.performValidations([] { return true; },
                              [answerYes](ValidationManager &m) {
                                  // These names and the debug flag reappear in the first line of
                                  // the report's text.
                                  m.setValidationTargetName("AX Test");
                                  m.setOverrideProcessName("AX Test");
                                  m.setDebugBuild(false);
                                  // The checks stand on the left of || so that they run even when
                                  // answerYes is true. With the operands swapped, a forced YES
                                  // would skip them and leave no failures to read.
                                  return AXPerformValidationChecks() || answerYes;
                              },
                              nullptr,
                              [categories](ValidationManager &m) {
                                  // The checks are given no list of their own; the coverage test
                                  // below expects them to cover exactly the categories named here.
                                  for (const auto &c : categories)
                                      m.installSafeCategory(c, true);
                              });
        // Hands back a reference and not a copy. The repeated-pass test finishes reading its first
        // report before it runs the second pass.
        return m_.reports().back();
    }
    void category(const std::string &name, const std::string &target,
                  std::function<void(ValidationManager &)> validations,
                  std::vector<MethodSpec> methods = {}) {
        // The validations may be nullptr, for a category that declares nothing, and the methods
        // may be empty when only the checks matter.
        defineSafeCategory(runtime_, {name, target, std::move(validations), std::move(methods)});
    }
};

TEST_F(ValidationTest, EachDeclarationFormHoldsOrFailsWithItsReason) {
    using V = std::function<bool(ValidationManager &)>;
    // std::function lets lambdas of different types share one column.
    struct Case {
        V declare;
        bool holds;
        std::string failure; // "<declaration>: <reason>"
    };
    // Most forms appear as a passing row followed by a failing one. DetialView is misspelt on
    // purpose of the row: the wrong spelling is what produces "no such class", so it must not be
    // corrected.
    const std::vector<Case> cases = {
        {[](auto &m) { return m.validateClass("DetailView"); }, true, ""},
        {[](auto &m) { return m.validateClass("DetialView"); }, false, "class DetialView: no such class"},
        {[](auto &m) { return m.validateClassIsKindOfClass("MoveDetailView", "DetailView"); }, true, ""},
        {[](auto &m) { return m.validateClassIsKindOfClass("DetailView", "MoveDetailView"); }, false,
         "class DetailView derives from MoveDetailView: superclass chain does not hold MoveDetailView"},
        {[](auto &m) { return m.validateClassHasInstanceMethod("MoveDetailView", "chartLabel"); }, true, ""},
        {[](auto &m) { return m.validateClassHasInstanceMethod("DetailView", "chartLabels"); }, false,
         "method -[DetailView chartLabels]: no such method"},
        {[](auto &m) {
             return m.validateClassHasInstanceMethodWithFullSignature(
                 "DetailView", "setRingData:animated:", {"v", "@", "c"});
         },
         true, ""},
        {[](auto &m) {
             // Only the last code differs, i against the method's c. Codes have to match exactly,
             // and the reason quotes both signatures in joined form.
             return m.validateClassHasInstanceMethodWithFullSignature(
                 "DetailView", "setRingData:animated:", {"v", "@", "i"});
         },
         false, "method -[DetailView setRingData:animated:] \"v@i\": signature is \"v@c\", not \"v@i\""},
        {[](auto &m) {
             return m.validateClassHasClassMethodWithFullSignature(
                 "DetailView", "imageWithDiameter:thickness:", {"@", "f", "f"});
         },
         true, ""},
        {[](auto &m) {
             // chartLabel exists on the instance side only, so the class-side lookup reports a
             // missing method, written with "+".
             return m.validateClassHasClassMethodWithFullSignature("DetailView", "chartLabel", {"@"});
         },
         false, "method +[DetailView chartLabel] \"@\": no such method"},
        {[](auto &m) { return m.validateClassHasInstanceVariable("MoveDetailView", "_value"); }, true, ""},
        {[](auto &m) { return m.validateClassHasInstanceVariable("DetailView", "_scrollview"); }, false,
         "ivar DetailView._scrollview: no such variable"},
        {[](auto &m) {
             return m.validateClassHasInstanceVariableWithType("DetailView", "_value", "UILabel");
         },
         true, ""},
        {[](auto &m) {
             return m.validateClassHasInstanceVariableWithType("DetailView", "_dragView",
                                                               "UIView<TRNUIHexIconView>");
         },
         true, ""},
        {[](auto &m) {
             // The protocol list is part of the type text, so a bare UIView does not match a
             // variable declared with one.
             return m.validateClassHasInstanceVariableWithType("DetailView", "_dragView", "UIView");
         },
         false,
         "ivar DetailView._dragView of type \"UIView\": type is \"UIView<TRNUIHexIconView>\", not "
         "\"UIView\""},
        {[](auto &m) { return m.validateClassConformsToProtocol("MoveDetailView", "ChartUpdaterDelegate"); },
         true, ""},
        {[](auto &m) { return m.validateClassConformsToProtocol("DetailView", "TRNUIHexIconView"); }, false,
         "class DetailView conforms to TRNUIHexIconView: does not adopt TRNUIHexIconView"},
        {[](auto &m) { return m.validateProtocolHasRequiredInstanceMethod("TRNUIHexIconView", "hexCenter"); },
         true, ""},
        {[](auto &m) {
             // The delegate's method is optional, so asking for it as required fails. The double
             // colon in the expected text is the selector's last colon followed by the separator.
             return m.validateProtocolHasRequiredInstanceMethod("ChartUpdaterDelegate",
                                                                "chartUpdater:didReceiveStockChartData:");
         },
         false,
         "protocol ChartUpdaterDelegate requires -chartUpdater:didReceiveStockChartData:: not a required "
         "method"},
        {[](auto &m) {
             return m.validateProtocolHasOptionalInstanceMethod("ChartUpdaterDelegate",
                                                                "chartUpdater:didReceiveStockChartData:");
         },
         true, ""},
        {[](auto &m) { return m.validateProtocolHasOptionalInstanceMethod("NoProtocol", "x"); }, false,
         "protocol NoProtocol has optional -x: no such protocol"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A name per row, such as Case0Accessibility, keeps each report down to that row's single
        // declaration.
        const std::string name = "Case" + std::to_string(i) + "Accessibility";
        bool answered = false;
        // The lambda refers to answered, which lives for one turn of the loop. That holds because
        // pass() runs the check within the same turn; a later pass must not name an earlier row's
        // category.
        category(name, "DetailView", [&, i](ValidationManager &m) { answered = cases[i].declare(m); });
        const PassReport &report = pass({name});
        EXPECT_EQ(answered, cases[i].holds) << i;
        // With one declaration in the pass, the overall answer equals that declaration's own.
        EXPECT_EQ(report.checksPassed, cases[i].holds) << i;
        if (cases[i].holds) {
            EXPECT_TRUE(report.failures.empty()) << i;
        } else {
            // Stops the test before failures[0] is read from an empty list.
            ASSERT_EQ(report.failures.size(), 1u) << i;
            EXPECT_EQ(report.failures[0].category, name);
            EXPECT_EQ(report.failures[0].declaration + ": " + report.failures[0].reason, cases[i].failure)
                << i;
        }
    }
}

TEST_F(ValidationTest, ChecksCoverExactlyThePassesCategoriesAndANoStillInstalls) {
    int ranOther = 0;
    // The replacement puts "AX " before what the original method answers, so "chart" becomes "AX
    // chart" once the category is installed.
    category("GoodAccessibility", "DetailView", [](ValidationManager &m) { m.validateClass("DetailView"); },
             {{Side::Instance, "chartLabel", "@", prefixingSuper("AX ")}});
    // The declaration names a missing class but the target exists, so the category fails its check
    // and is installed all the same.
    category("BadAccessibility", "MoveDetailView", [](ValidationManager &m) { m.validateClass("Missing"); });
    // Registered but left out of the pass. The counter would show if its check ran, and its
    // failure would change the report.
    category("OtherAccessibility", "DetailView", [&](ValidationManager &m) {
        ++ranOther;
        m.validateClass("Missing");
    });
    const PassReport &report = pass({"GoodAccessibility", "BadAccessibility"});
    EXPECT_EQ(ranOther, 0);
    EXPECT_EQ(report.checkedCategories, (std::vector<std::string>{"GoodAccessibility", "BadAccessibility"}));
    EXPECT_FALSE(report.checksPassed);
    // Both sides of the || in pass() are false here: the checks failed and answerYes was left at
    // its default.
    EXPECT_FALSE(report.preValidationAnswer);
    EXPECT_EQ(report.installed, (std::vector<std::string>{"GoodAccessibility on DetailView",
                                                          "BadAccessibility on MoveDetailView"}));
    EXPECT_EQ(send(make("DetailView"), "chartLabel").stringOr(), "AX chart");
    // The text puts failures ahead of installations and lists the latter in the order of the pass.
    // Both categories are counted, including the failed one.
    EXPECT_EQ(report.text(),
              "pass \"AX Test\": override \"AX Test\", debug NO, checks NO over 2 categories, answer NO\n"
              "  failed BadAccessibility: class Missing: no such class\n"
              "  installed GoodAccessibility on DetailView\n"
              "  installed BadAccessibility on MoveDetailView\n");
    // Each report line is also a log line.
    EXPECT_TRUE(env_.log().contains("installed BadAccessibility on MoveDetailView"));
}

TEST_F(ValidationTest, ARepeatedPassSkipsWhatIsInstalledAndInstallsALateTarget) {
    category("GoodAccessibility", "DetailView", nullptr);
    // LateView does not exist yet, so the first pass skips this category and does not raise.
    category("LateAccessibility", "LateView", nullptr);
    const PassReport &first = pass({"GoodAccessibility", "LateAccessibility"});
    ASSERT_EQ(first.skipped.size(), 1u);
    EXPECT_EQ(first.skipped[0].reason, "target class LateView is not loaded");
    // Loading the bundle defines the missing class. It has to happen between the passes for the
    // second to find its target.
    runtime_.loadHostBundle("LateKit", [](Runtime &r) { r.defineClass("LateView", "QOBObject"); });
    const PassReport &second = pass({"GoodAccessibility", "LateAccessibility"});
    // Only the late category is new; the one installed by the first pass moves to the skipped
    // list.
    EXPECT_EQ(second.installed, (std::vector<std::string>{"LateAccessibility on LateView"}));
    ASSERT_EQ(second.skipped.size(), 1u);
    EXPECT_EQ(second.skipped[0].category, "GoodAccessibility");
    EXPECT_EQ(second.skipped[0].reason, "already installed");
}

TEST_F(ValidationTest, DeclarationsThatRaiseFailTheirCategory) {
    // The exception stays inside the pass and becomes a failure of this category. The reason
    // carries the exception's kind, not its "boom" text.
    category("RaisingAccessibility", "DetailView",
             [](ValidationManager &) { platform::raise(platform::kInternalInconsistencyException, "boom"); });
    // Passing true makes the overall answer YES despite the recorded failure, so the two results
    // can be told apart.
    const PassReport &report = pass({"RaisingAccessibility"}, true);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].reason, "raised QOBInternalInconsistencyException");
    EXPECT_TRUE(report.preValidationAnswer);
    EXPECT_EQ(report.installed.size(), 1u);
}

TEST_F(ValidationTest, ACategoryTellsItsDeclarations) {
    category("GoodAccessibility", "DetailView", [](ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("DetailView", "_value", "UILabel");
        m.validateClassHasInstanceMethodWithFullSignature("NotYetThere", "date", {"@"});
    });
    // Collects the declarations without running a pass, which is why the report list is still
    // empty at the end. NotYetThere is undefined, yet its declaration is listed like the other.
    auto declarations = m_.declarationsOf("GoodAccessibility");
    ASSERT_EQ(declarations.size(), 2u);
    EXPECT_EQ(declarations[0].text(), "ivar DetailView._value of type \"UILabel\"");
    // The selector has no colon, so the quoted signature holds the result code alone.
    EXPECT_EQ(declarations[1].text(), "method -[NotYetThere date] \"@\"");
    EXPECT_EQ(declarations[1].category, "GoodAccessibility");
    EXPECT_TRUE(m_.reports().empty());
}

} // namespace
} // namespace axrt::tests
