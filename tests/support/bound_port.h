// A loopback port that stays bound and refuses every connection.
#ifndef TESTSUPPORT_BOUND_PORT_H
#define TESTSUPPORT_BOUND_PORT_H

#include <string>

namespace testsupport {

// A TCP port on 127.0.0.1 that is bound but never listens: every connection
// to it is refused at once, and no other socket (a server of a test running
// in parallel) can take it while the object lives.
class BoundPort {
public:
    BoundPort();
    ~BoundPort();
    BoundPort(const BoundPort &) = delete;
    BoundPort &operator=(const BoundPort &) = delete;
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string &path = "/") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace testsupport

#endif
