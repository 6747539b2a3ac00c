#!/usr/bin/env python3
"""A loopback HTTP/1.1 server that answers every GET after 20 ms, as a real
API's latency would, one thread per connection (keep-alive kept). Prints
its port on the first line of standard output, then serves until killed.

  slow_server.py [DELAY_MS]
"""
import http.server
import socketserver
import sys
import time

DELAY = (int(sys.argv[1]) if len(sys.argv) > 1 else 20) / 1000.0
BODY = b'{"ok":true,"service":"slow"}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # else delayed ACKs add 40 ms to answers on a kept connection

    def do_GET(self):
        time.sleep(DELAY)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
