// The messaging extension is the common template with its own values (SDQMessagesExtension.h).
#include <Messages/SDQMessagesExtension.h>
