// DriftvaultAccountOrvandel: the owner of the documents dataclass, which warns before documents
// still waiting for upload are switched off.
#include <accounts/plugins.h>

#include <Driftvault/account.h>
#include <Driftvault/log.h>

namespace {

constexpr const char *kFacility = "com.corvane.driftvault.dataclass-owner";

// A null account is logged as "(null)", so the log texts can be built without a check at each use.
std::string accountText(const accounts::ACAccountRef &account) {
    return account ? account->description() : std::string("(null)");
}

// Answers which actions go with a change to the dataclass. Adding an account is answered as
// enabling and deleting one as disabling, so a change to either answer reaches both questions.
class DriftvaultAccountOrvandel : public accounts::ACDOrvandelProtocol {
public:
    std::vector<std::string> dataclasses() const override { return {accounts::kAccountDataclassUbiquity}; }

    std::vector<accounts::ACDataclassAction> actionsForAddingAccount(const accounts::ACAccountRef &account,
                                                                     const std::string &dataclass) override {
        return actionsForEnablingDataclass(account, dataclass);
    }

    std::vector<accounts::ACDataclassAction>
    actionsForDeletingAccount(const accounts::ACAccountRef &account, const std::string &dataclass) override {
        return actionsForDisablingDataclass(account, dataclass);
    }

    std::vector<accounts::ACDataclassAction>
    actionsForEnablingDataclass(const accounts::ACAccountRef &account,
                                const std::string &dataclass) override {
        // The section lasts as long as this object, so it needs a name: an unnamed temporary would
        // close it before anything inside was logged.
        Driftvault::DVTLogSection section(kFacility,
                                          "action for enabling " + dataclass + " in " + accountText(account));
        return {accounts::ACDataclassAction::actionWithType(1)};
    }

    std::vector<accounts::ACDataclassAction>
    actionsForDisablingDataclass(const accounts::ACAccountRef &account,
                                 const std::string &dataclass) override {
        Driftvault::DVTLogSection section(kFacility, "action for disabling " + dataclass + " in " +
                                                         accountText(account));
        // The account passed in serves the log text only; pending uploads are looked up for the
        // account currently logged in. The null argument means no error is collected, so a failure
        // here looks the same as nobody being logged in.
        if (auto current = Driftvault::DVTAccount::currentLoggedInAccountWithError(nullptr)) {
            auto pending = current->containerWithPendingChanges();
            // A missing list counts as pending, so the warning is given when the state cannot be
            // read; only a list that is present and empty passes as in sync.
            if (!pending || !pending->empty()) {
                std::string list = "(null)";
                if (pending) {
                    list = "(";
                    // The separator goes before every entry but the first, so two containers read
                    // "(c.one, c.two)".
                    for (size_t i = 0; i < pending->size(); ++i)
                        list += (i ? ", " : "") + (*pending)[i];
                    list += ")";
                }
                Driftvault::DVTLog(kFacility, 7, "there are containers needing upload: " + list);
                return {accounts::ACDataclassAction::destructiveActionWithType(8),
                        accounts::ACDataclassAction::actionWithType(0)};
            }
            Driftvault::DVTLog(kFacility, 7, "everything is in sync");
        }
        // Reached both with nobody logged in and with everything uploaded; only the second leaves
        // a log line.
        return {accounts::ACDataclassAction::actionWithType(3)};
    }

    // Accepts whatever action it is given: it logs the action and reports success, without doing
    // any work of its own.
    bool performAction(const accounts::ACDataclassAction &action, const accounts::ACAccountRef &,
                       const std::vector<accounts::ACAccountRef> &, const std::string &) override {
        Driftvault::DVTLogSection section(kFacility, "perform action " + action.description());
        return true;
    }
};

ACD_PLUGIN_CLASS(DriftvaultAccountOrvandel);

} // namespace

// Must spell the class name exactly as declared above, since the compiler does not compare the
// two.
extern "C" __attribute__((visibility("default"))) const char *ACDPluginPrincipalClass() {
    return "DriftvaultAccountOrvandel";
}
