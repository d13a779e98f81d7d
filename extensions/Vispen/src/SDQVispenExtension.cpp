// The video-call extension is the common template with its own values (SDQVispenExtension.h).
#include <Vispen/SDQVispenExtension.h>
