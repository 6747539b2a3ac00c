// Loopback ports that stay bound: one that refuses every connection, one
// where connecting hangs.
#ifndef TESTSUPPORT_BOUND_PORT_H
#define TESTSUPPORT_BOUND_PORT_H

#include <string>
#include <vector>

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

// A listener on 127.0.0.1 whose queue is full: a further connection attempt
// gets no answer, so connecting hangs until a limit ends it.
class HangingPort {
public:
    HangingPort();
    ~HangingPort();
    HangingPort(const HangingPort &) = delete;
    HangingPort &operator=(const HangingPort &) = delete;
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string &path = "/") const;

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace testsupport

#endif
