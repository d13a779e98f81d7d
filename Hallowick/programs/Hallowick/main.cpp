// Hallowick: the browser's cloud-history push agent, started by the launcher for its mach service or
// its push port.
#include <Hallowick/WQXCloudHistoryPushAgent.h>

int main() { return Hallowick::WQXCloudHistoryPushAgentMain(); }
