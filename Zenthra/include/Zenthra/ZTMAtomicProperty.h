// ZTMAtomicProperty: a value read and written whole under its own lock, for the request and response
// objects whose properties hosts may touch from any thread.
#pragma once

#include <mutex>
#include <utility>

template <typename T> class ZTMAtomicProperty {
public:
    ZTMAtomicProperty() = default;
    explicit ZTMAtomicProperty(T value) : value_(std::move(value)) {}
    ZTMAtomicProperty(const ZTMAtomicProperty &other) : value_(other.get()) {}
    ZTMAtomicProperty &operator=(const ZTMAtomicProperty &other) {
        if (this != &other)
            set(other.get());
        return *this;
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
