/*
 * Sends the caller's bytes unchanged over one blocking loopback TCP connection and gathers what
 * comes back until the peer ends it.
 */
#include <testing/http/raw_client.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_http {

std::string sendRaw(uint16_t port, std::string_view bytes) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buffer[65536];
        // recv returns 0 once the peer has closed and -1 on an error; both end the loop and keep
        // what already arrived.
        for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(sock);
    return reply;
}

} // namespace testing_http
