// The search service's plug-in interface: a datastore answers queries by appending results to the
// query's results pipe, per search domain. A plug-in module registers its datastore classes when it
// is loaded (`JRX_DATASTORE_CLASS`) and names its principal class through its entry
// `JRXDatastorePrincipalClass`.
//
// Invariants: a query's cancellation can be made to flip at a chosen check (the N-th reading of
// `cancelled()`, counted from 1), so a test stops it before, during or after any step; the recording
// pipe keeps every append in order and may be shared by queries on several threads.
#pragma once

#include <foundation/result.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace search {

struct JRXSearchResult {
    std::string title;
    std::string subtitle;
    std::string url;
    bool operator==(const JRXSearchResult &) const = default;
};

class JRXSearchQuery {
public:
    explicit JRXSearchQuery(std::string searchString) : searchString_(std::move(searchString)) {}
    const std::string &searchString() const { return searchString_; }
    bool cancelled() const;
    void cancel() { cancelled_ = true; }
    // The `check`-th reading of cancelled() and every later one answer true (0: never).
    void cancelAtCheck(int check) { cancelAt_ = check; }
    int checks() const { return checks_.load(); }

private:
    std::string searchString_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> cancelAt_{0};
    mutable std::atomic<int> checks_{0};
};

class JRXSearchResultsPipe {
public:
    struct Append {
        std::vector<JRXSearchResult> results;
        int domain = 0;
    };
    void appendResults(std::vector<JRXSearchResult> results, int domain);
    std::vector<Append> appends() const;

private:
    mutable std::mutex mutex_;
    std::vector<Append> appends_;
};

class JRXSearchDatastore {
public:
    virtual ~JRXSearchDatastore();
    virtual void performQuery(JRXSearchQuery &query, JRXSearchResultsPipe &pipe) = 0;
    virtual std::vector<int> searchDomains() const = 0;
    virtual std::string displayIdentifierForDomain(int domain) const = 0;
};

using JRXDatastoreFactory = std::function<std::shared_ptr<JRXSearchDatastore>()>;
bool JRXRegisterDatastoreClass(const std::string &name, JRXDatastoreFactory factory);
std::shared_ptr<JRXSearchDatastore> JRXMakeDatastore(const std::string &name);

inline constexpr const char *kJRXDatastoreEntry = "JRXDatastorePrincipalClass";
// Loads the module at a device path (once per path) and answers its principal class's name.
platform::Result<std::string> JRXLoadDatastoreModule(const std::string &devicePath);

} // namespace search

#define JRX_DATASTORE_CLASS(Class)                                                                           \
    static const bool kJRXRegistered_##Class =                                                               \
        ::search::JRXRegisterDatastoreClass(#Class, [] { return std::make_shared<Class>(); })
