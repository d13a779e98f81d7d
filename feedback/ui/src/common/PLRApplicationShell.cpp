/*
 * Finds the shell by downcasting the shared application's delegate; a delegate of another type
 * gives null.
 */
#include "common/PLRApplicationShell.h"

#include <Panelry/application.h>

std::shared_ptr<PLRApplicationShell> PLRApplicationShell::current() {
    return std::dynamic_pointer_cast<PLRApplicationShell>(Panelry::Application::shared().delegate());
}
