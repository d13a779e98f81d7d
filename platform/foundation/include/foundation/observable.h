// Change observation: an object announces will-change and did-change per key; observers register
// for a key or a key path ("uploadTask.bytesToUpload") with options, and get old and new values,
// prior notices, an initial call and their context back.
//
// Invariants:
// - Changes are delivered synchronously on the thread that made them, outside the object's lock.
// - A key path follows its to-one links: when a link in the path changes, the observation moves to
//   the new object (and leaves the old one), and the observer hears a change of the whole path.
// - A key declared dependent on other keys ("progress" on "completed" and "total") is reported
//   changed whenever one of them changes.
// - Once an ObservationToken is removed or destroyed its observer is called no more.
#pragma once

#include <foundation/value.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

class Observable;

enum ObservingOptions : unsigned {
    kObserveNew = 1,
    kObserveOld = 2,
    kObserveInitial = 4,
    kObservePrior = 8,
};

struct Change {
    std::string keyPath;
    // Filled as the options ask: a value key gives Values, a to-one link gives objects.
    Value oldValue;
    Value newValue;
    std::shared_ptr<Observable> oldObject;
    std::shared_ptr<Observable> newObject;
    bool isPrior = false; // the notice sent before the change (kObservePrior)
    bool isInitial = false;
    void *context = nullptr;
};

using ObservationBlock = std::function<void(const Change &)>;

class ObservationToken {
public:
    ObservationToken() = default;
    ~ObservationToken() { remove(); }
    ObservationToken(ObservationToken &&other) noexcept;
    ObservationToken &operator=(ObservationToken &&other) noexcept;
    ObservationToken(const ObservationToken &) = delete;
    ObservationToken &operator=(const ObservationToken &) = delete;
    void remove();
    bool active() const { return static_cast<bool>(state_); }

    struct State;

private:
    friend class Observable;
    explicit ObservationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Base of every observable object. Subclasses answer valueForKey (plain values) and objectForKey
// (to-one links), and bracket each change with willChange(key) / didChange(key).
class Observable : public std::enable_shared_from_this<Observable> {
public:
    Observable();
    virtual ~Observable();
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    virtual Value valueForKey(const std::string &key) const;
    virtual std::shared_ptr<Observable> objectForKey(const std::string &key) const;

    [[nodiscard]] ObservationToken observe(const std::string &keyPath, unsigned options,
                                           ObservationBlock block, void *context = nullptr);

    // The value at a key path, following to-one links (null when a link is missing).
    Value valueForKeyPath(const std::string &keyPath) const;

    // Cheap enough for every setter: with no observation registered, willChange and didChange return
    // at once. An observation added on another thread during a change may or may not hear it.
    bool hasObservers() const;

    void willChange(const std::string &key);
    void didChange(const std::string &key);

    struct Impl;

    // Which keys a change of a key also reports: key -> the keys depending on it. One table can be
    // shared by every object of a kind.
    using DependentKeyTable = std::map<std::string, std::vector<std::string>, std::less<>>;
    // `dependents[key]` are reported changed whenever one of their affecting keys changes.
    static std::shared_ptr<const DependentKeyTable>
    dependentKeyTable(const std::map<std::string, std::vector<std::string>> &affectingKeysByKey);

protected:
    // `key` is reported changed whenever one of `affectingKeys` changes.
    void setDependentKeys(const std::string &key, std::vector<std::string> affectingKeys);
    // Dependencies shared with other objects; set before the object is handed to anyone.
    void shareDependentKeys(std::shared_ptr<const DependentKeyTable> table) {
        sharedDependents_ = std::move(table);
    }

private:
    // Made on first use: most objects are never observed.
    Impl &impl() const;
    mutable std::atomic<Impl *> implPointer_{nullptr};
    mutable std::shared_ptr<Impl> impl_; // written once, before implPointer_
    std::shared_ptr<const DependentKeyTable> sharedDependents_;
};

} // namespace platform
