// The validation manager: one pass of a bundle checks what its safe categories declare of the host
// and installs them, and leaves a report.
//
// A pass (performValidations):
//   1. the validations block runs;
//   2. the installation handler runs dry: its installSafeCategory calls only record the names;
//   3. the pre-validation handler runs: it names the pass and answers AXPerformValidationChecks(),
//      which runs the declarations (+_accessibilityPerformValidations:) of exactly those categories;
//   4. the post-validation handler runs, when there is one;
//   5. the installation handler runs for real and installs in its order. A NO from the
//      pre-validation handler installs anyway; the report keeps the answer and each failure.
//
// Invariants:
// - A report names the pass (target name, override name), the debug flag, the answer, every failed
//   declaration with its category and reason, the categories installed in order and the skipped
//   ones with why; each of those is also a log line (sender "AXRuntime").
// - Declarations never raise into the bundle: a category whose declarations raise fails with the
//   exception's kind.
// - Outside a pass, a declaration is still answered (for the host's own checks) but reported nowhere.
#pragma once

#include <axrt/runtime.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace axrt {

struct FailedDeclaration {
    std::string category;
    std::string declaration; // "method -[DetailView chartLabel] \"@\""
    std::string reason;      // "no such method", "type is \"UIView\", not \"UILabel\""
};

struct SkippedCategory {
    std::string category;
    std::string reason; // "already installed", "target class DLVGetStartedView is not loaded"
};

struct PassReport {
    std::string targetName;
    std::string overrideProcessName;
    std::optional<bool> debugBuild; // none: the pass did not set it
    bool checksRun = false;         // whether AXPerformValidationChecks ran in this pass
    bool checksPassed = true;       // its answer
    bool preValidationAnswer = true;
    std::vector<std::string> checkedCategories; // the dry run's names, in order
    std::vector<FailedDeclaration> failures;
    std::vector<std::string> installed; // "Category on TargetClass", in order
    std::vector<SkippedCategory> skipped;
    // The report as lines of text (the first names the pass).
    std::string text() const;
};

// One declaration as a bundle writes it (for host skeletons built from them).
struct Declaration {
    enum class Kind {
        Class,
        ClassIsKindOf,
        InstanceMethod,
        ClassMethod,
        InstanceVariable,
        ConformsToProtocol,
        ProtocolRequiredMethod,
        ProtocolOptionalMethod
    };
    Kind kind;
    std::string owner;                    // class or protocol
    std::string member;                   // selector, variable, base class or protocol
    std::optional<std::string> signature; // codes joined ("v@c"), when declared
    std::optional<std::string> type;      // a variable's class or type text, when declared
    std::string category;                 // who declared it
    std::string text() const;
};

class ValidationManager {
public:
    using Validations = std::function<bool()>;
    using PreValidationHandler = std::function<bool(ValidationManager &)>;
    using PostValidationHandler = std::function<void(ValidationManager &)>;
    using InstallationHandler = std::function<void(ValidationManager &)>;

    static ValidationManager &sharedInstance();
    // The manager as a message argument (what +_accessibilityPerformValidations: receives), and back.
    Value asValue();
    static ValidationManager *fromValue(const Value &value);

    // One pass (see above). An empty post-validation handler is "none".
    void performValidations(const Validations &validations, const PreValidationHandler &pre,
                            const PostValidationHandler &post, const InstallationHandler &install);

    void setValidationTargetName(std::string name);
    void setOverrideProcessName(std::string name);
    void setDebugBuild(bool on);

    // In a pass's dry run: records the name; otherwise installs. Answers whether the category is on
    // its target class afterwards.
    bool installSafeCategory(std::string_view categoryName, bool canInteractWithTargetClass);

    // ---- Declarations (each answers whether it holds) ----
    bool validateClass(std::string_view className);
    bool validateClassIsKindOfClass(std::string_view className, std::string_view baseClassName);
    bool validateClassHasInstanceMethod(std::string_view className, std::string_view selector);
    bool validateClassHasInstanceMethodWithFullSignature(std::string_view className,
                                                         std::string_view selector,
                                                         std::initializer_list<std::string_view> codes);
    bool validateClassHasClassMethodWithFullSignature(std::string_view className, std::string_view selector,
                                                      std::initializer_list<std::string_view> codes);
    bool validateClassHasInstanceVariable(std::string_view className, std::string_view ivar);
    bool validateClassHasInstanceVariableWithType(std::string_view className, std::string_view ivar,
                                                  std::string_view type);
    bool validateClassConformsToProtocol(std::string_view className, std::string_view protocol);
    bool validateProtocolHasRequiredInstanceMethod(std::string_view protocol, std::string_view selector);
    bool validateProtocolHasOptionalInstanceMethod(std::string_view protocol, std::string_view selector);

    // Runs the declarations of the categories recorded by the current pass's dry run (see
    // AXPerformValidationChecks).
    bool performValidationChecks();

    // Collects the declarations a category makes, answering YES to each (for host skeletons).
    std::vector<Declaration> declarationsOf(std::string_view categoryName);

    // ---- Reports ----
    const std::vector<PassReport> &reports() const { return reports_; }
    // Called with each finished report (the inspector prints them).
    void setReportObserver(std::function<void(const PassReport &)> observer) {
        observer_ = std::move(observer);
    }
    void reset();

private:
    bool declare(Declaration declaration, const std::function<std::optional<std::string>()> &check);
    bool runCategoryChecks(const std::string &category);

    enum class Mode { Idle, DryRun, Checking, Installing, Collecting };
    Mode mode_ = Mode::Idle;
    Id object_;
    std::optional<PassReport> current_;
    std::string currentCategory_;
    std::vector<Declaration> *collecting_ = nullptr;
    std::vector<PassReport> reports_;
    std::function<void(const PassReport &)> observer_;
};

// Runs `+_accessibilityPerformValidations:` of exactly the categories the current pass installs
// and answers whether every declaration held (YES outside a pass).
bool AXPerformValidationChecks();

} // namespace axrt
