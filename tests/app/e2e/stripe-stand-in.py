#!/usr/bin/env python3
"""A Stripe stand-in on 127.0.0.1 for the purchase-alert and clock end to ends.

    stripe-stand-in.py <count file> <request log> [<sales file>]

Prints the port it listens on, then serves the live-mode account the application reads: empty
lists and zero balances, and as payment intents the newest 20 of N succeeded payments of $10.00,
N being the number in <count file> when the request arrives (so the test adds a purchase by
writing a larger number). Every request's path goes to <request log>, one a line.

With a <sales file>, its lines "<amount in cents> <seconds before the stand-in started>" are the
account's charges in USD, and a listing of balance transactions gets those created within the
bounds it sends (created[gte], created[lte]), as Stripe does. Times are the stand-in's own clock,
and so is the Date of every answer.
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

count_file, request_log = sys.argv[1], sys.argv[2]
sales_file = sys.argv[3] if len(sys.argv) > 3 else None
launched = int(time.time())
started = launched - 3600


def sales():
    if not sales_file:
        return []
    listed = []
    with open(sales_file) as f:
        for n, line in enumerate(f):
            amount, before = (int(word) for word in line.split())
            listed.append({"id": f"txn_e2e_{n:04d}", "object": "balance_transaction",
                           "amount": amount, "net": amount - 30, "currency": "usd",
                           "type": "charge", "reporting_category": "charge",
                           "created": launched - before,
                           "source": {"id": f"ch_e2e_{n:04d}", "object": "charge",
                                      "invoice": None}})
    return listed


def bounded(listed, query):
    bounds = parse_qs(query)
    low = int(bounds.get("created[gte]", ["0"])[0])
    high = int(bounds.get("created[lte]", [str(1 << 62)])[0])
    return [item for item in listed if low <= item["created"] <= high]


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
        parts = urlsplit(self.path)
        path = parts.path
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
        elif path == "/v1/balance_transactions" and "created" in parts.query:
            body = {"object": "list", "data": bounded(sales(), parts.query), "has_more": False,
                    "url": path}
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
