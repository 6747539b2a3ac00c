// Loopback ports that stay bound: one that refuses every connection, one
// where connecting hangs.
#include "bound_port.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

BoundPort::BoundPort() {
    // Close-on-exec keeps a child process from inheriting the descriptor and holding the port
    // after this object is gone.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    // The port stays zero, so the kernel picks a free one; getsockname then reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd_);
        // A throwing constructor gets no destructor call, so the descriptor is closed before this.
        throw std::runtime_error("bind failed");
    }
    port_ = ntohs(addr.sin_port);
}

BoundPort::~BoundPort() { ::close(fd_); }

std::string BoundPort::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

HangingPort::HangingPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Even with a backlog of 0 Linux queues a connection, hence the fillers below.
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(listener_);
        throw std::runtime_error("listen failed");
    }
    port_ = ntohs(addr.sin_port);
    // Connections that fill the queue and are never accepted.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because connecting to the full queue would otherwise hang this constructor
        // too.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        // Kept open until the destructor, since these connections are what occupies the queue.
        fillers_.push_back(fd);
    }
}

HangingPort::~HangingPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
}

std::string HangingPort::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
