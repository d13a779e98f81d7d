// The classes the runtime itself needs at every send: the root and the value classes. Set when the
// runtime registers its built-in classes (again after a reset).
#pragma once

#include <axrt/object.h>

namespace axrt {

class Runtime;

struct BuiltinClasses {
    Class *root = nullptr; // QOBObject
    Class *number = nullptr;
    Class *string = nullptr;
    Class *array = nullptr;
    Class *mutableArray = nullptr;
    Class *dictionary = nullptr;
    Class *mutableDictionary = nullptr;
    Class *date = nullptr;
    Class *data = nullptr;
    Class *value = nullptr; // boxed geometry
    Class *block = nullptr;
    Class *safeCategory = nullptr;
};

BuiltinClasses &builtinClasses();

// Registration of the built-in classes and their native methods (one file each).
void registerRootClass(Runtime &runtime);
void registerValueClasses(Runtime &runtime);
void registerSafeCategoryBase(Runtime &runtime);
void registerKit(Runtime &runtime);

// Whether sends must check the main thread (debug and sanitizer builds).
#if !defined(NDEBUG) || defined(PROJECT_SANITIZED)
inline constexpr bool kCheckMainThread = true;
#else
inline constexpr bool kCheckMainThread = false;
#endif
void requireMainThreadForSend(const char *what);

} // namespace axrt
