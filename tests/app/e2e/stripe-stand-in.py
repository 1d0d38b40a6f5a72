#!/usr/bin/env python3
"""A Stripe stand-in on 127.0.0.1 for the purchase-alert end to end.

    stripe-stand-in.py <count file> <request log>

Prints the port it listens on, then serves the live-mode account the application reads: empty
lists and zero balances, and as payment intents the newest 20 of N succeeded payments of $10.00,
N being the number in <count file> when the request arrives (so the test adds a purchase by
writing a larger number). Every request's path goes to <request log>, one a line.
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

count_file, request_log = sys.argv[1], sys.argv[2]
started = int(time.time()) - 3600


def payments():
    try:
        with open(count_file) as f:
            n = int(f.read().strip() or 0)
    except (OSError, ValueError):
        n = 0
    newest = range(n, max(n - 20, 0), -1)
    return [{"id": f"pi_e2e_{i:04d}", "object": "payment_intent", "livemode": True,
             "amount": 1000, "amount_received": 1000, "currency": "usd",
             "status": "succeeded", "created": started + i} for i in newest]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urlsplit(self.path).path
        with open(request_log, "a") as log:
            log.write(path + "\n")
        if path == "/v1/account":
            body = {"id": "acct_e2e", "object": "account",
                    "settings": {"dashboard": {"display_name": "E2E Shop"}}}
        elif path == "/v1/balance":
            body = {"object": "balance", "livemode": True,
                    "available": [{"amount": 0, "currency": "usd"}],
                    "pending": [{"amount": 0, "currency": "usd"}]}
        elif path == "/v1/payment_intents":
            body = {"object": "list", "data": payments(), "has_more": False,
                    "url": "/v1/payment_intents"}
        else:
            body = {"object": "list", "data": [], "has_more": False, "url": path}
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
