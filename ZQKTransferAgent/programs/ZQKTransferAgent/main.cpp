// ZQKTransferAgent: the attachment transfer agent. Serves "com.corvane.zqktransferservices.ZQKTransferAgent"
// and the paired device's upload relay, and exits 10 s after its last transfer.
#include <ZQKTransferAgent/agent.h>

int main() { return zqkagent::runAgent(); }
