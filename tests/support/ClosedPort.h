#pragma once
// A port on 127.0.0.1 that refuses connections for the whole test process.
// A socket bound to it that never listens keeps it: no other socket, of this
// process or of a test running beside it, can take the port, as one could a
// port that was only probed for and let go.
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vtest {

inline quint16 closedPort()
{
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // kept until the process ends
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("no local port to keep closed");
        return quint16(ntohs(address.sin_port));
    }();
    return port;
}

} // namespace vtest
