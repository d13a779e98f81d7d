// ZTMFactory: the process-wide default component factory, through which tokens, handlers and dialogs
// without a reference to the flow controller reach settings, keychain, provisioning, device facts
// and cryptograph.
//
// Invariants:
// - The default factory is not owned here; a factory unregisters itself before it goes away.
// - Components handed out are shared, so they stay valid for a caller even if the factory drops them.
#pragma once

#include "ZTMKeychainManager.h"
#include "ZTMMobileCryptograph.h"
#include "ZTMProvisionManager.h"
#include "ZTMSettings.h"
#include "ZTMSystemInfo.h"

#include <memory>

class ZTMFactoryProtocol {
public:
    virtual ~ZTMFactoryProtocol() = default;
    virtual std::shared_ptr<ZTMSettings> settings() = 0;
    virtual std::shared_ptr<ZTMKeychainManager> keychain() = 0;
    virtual std::shared_ptr<ZTMProvisionManagerProtocol> provisionManager() = 0;
    virtual std::shared_ptr<ZTMSystemInfoProtocol> systemInfo() = 0;
    virtual std::shared_ptr<ZTMCryptographProtocol> cryptograph() = 0;
};

class ZTMFactory {
public:
    // The registered factory, or null; reads without a lock.
    static ZTMFactoryProtocol *defaultFactory();
    static void setDefaultFactory(ZTMFactoryProtocol *factory);
    // Clears the registration only while it still names `factory` (a newer factory stays).
    static void unregisterDefaultFactory(ZTMFactoryProtocol *factory);
};
