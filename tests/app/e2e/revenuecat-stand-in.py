#!/usr/bin/env python3
"""A stand-in of RevenueCat's API v2 on 127.0.0.1 for the RevenueCat purchase-alert end to end.

    revenuecat-stand-in.py --operations <api-v2-operations.json> --log <request log>
        [--customers 1000] [--old-purchases 1] [--token <access token>] [--project <id>]

Prints one line, "<api port> <control port>", and serves until it is killed.

The API port answers what the application reads, and holds every request to the published
description the way the real service does:
- the path must be one of the description's GET operations (plus the customer events path,
  which the description leaves out, and which the real service answers); any other is 404
  "resource_missing" ("/metrics/revenue" among them: the published API has no such path, and the
  application then reads the revenue chart);
- "Authorization: Bearer <token>" must carry the token given, or the answer is 401;
- query parameters must be the operation's, of its type, format, enum and bounds, or the answer is
  400 "parameter_error"; path parameters must name the project and a listed customer, or 404;
- each request counts against its operation's rate-limiting domain (project_configuration 60,
  customer_information 480, charts_metrics 5 a minute: the last 60 s); beyond the limit the
  answer is 429 with Retry-After (seconds) and the body's backoff_ms; successful answers carry
  RevenueCat-Rate-Limit-Current-Usage and -Limit.

One project with --customers customers (listed 100 a page by default, next_page links), each with
--old-purchases old purchases, the newest a day and more ago (a RENEWAL, the one before it a
month earlier an INITIAL_PURCHASE), $4.99 each; one active Stripe subscription each; charts with a
point a day over the days asked; the revenue chart's total is the old purchases' sum plus the new
ones'.

Every request goes to the log, one line each:
    "<ms since start> <domain or -> <status> <path and query>"
Lines the control port writes start with "#".

The control port (plain HTTP GET, JSON answers):
    /add?customer=<index>[&at=<unix ms>]   a new purchase by that customer (0-based listing
                                           index), occurred at `at` (default: now)
    /add?customer=next[&gap=<seconds>]     a new purchase by whichever customer the application
                                           asks the events of next (with a gap: next after a
                                           pause of that long in its events requests, so the
                                           first of a refresh's lookups, not one of the refresh
                                           under way), occurred when this was asked
    /mark?text=<words>                     "# <ms> <words>" in the log; answers the ms
    /refuse?seconds=<n>                    the token is answered 401 (as RevenueCat answers a
                                           token it no longer takes) for the next n seconds;
                                           0 takes it again at once
    /stats                                 requests a minute a domain, 429s, the first revenue
                                           total served, the purchases added and when each was
                                           first served to the application
New purchases cost $1,000.00 plus one cent per purchase number (the first $1,000.01): an alert's
line tells by its sum how many of its purchases are new.
"""
import argparse
import json
import re
import sys
import threading
import time
import uuid
from datetime import date, datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

DAY_MS = 86_400_000
LIMITS = {"charts_metrics": 5, "customer_information": 480, "project_configuration": 60}
OLD_PRICE = 4.99
NEW_PRICE = 1000.00
# Paths the real service answers that the description does not hold, and their domains.
EXTRA_OPERATIONS = {
    "/projects/{project_id}/customers/{customer_id}/events": {
        "operationId": "list-customer-events",
        "x-revenuecat-rate-limiting-domain": "customer_information",
        "parameters": [
            {"in": "path", "name": "project_id", "required": True,
             "schema": {"type": "string", "maxLength": 255}},
            {"in": "path", "name": "customer_id", "required": True,
             "schema": {"type": "string", "maxLength": 1500}},
            {"in": "query", "name": "limit", "required": False,
             "schema": {"type": "integer", "default": 20}},
            {"in": "query", "name": "starting_after", "required": False,
             "schema": {"type": "string"}},
        ],
    },
}
# Operations this stand-in answers with data; any other operation of the description is
# answered 404, as for a resource the account does not have.
SERVED = {
    "list-projects", "list-customers", "list-subscriptions", "list-customer-events",
    "get-overview-metrics", "get-chart-data",
}


# RevenueCat's clock less this machine's (--clock-offset-ms): the stand-in keeps time by a clock
# of its own, as a real server does, apart from the application's (which a test may run under a
# skewed clock). Event times and every answer's Date header are on it.
CLOCK_OFFSET_MS = 0


def now_ms():
    return int(time.time() * 1000) + CLOCK_OFFSET_MS


class ApiError(Exception):
    def __init__(self, status, kind, message, headers=None, extra=None):
        super().__init__(message)
        self.status, self.kind, self.headers, self.extra = status, kind, headers or {}, extra or {}

    def body(self):
        body = {"type": self.kind, "message": str(self), "retryable": self.status in (429, 500),
                "doc_url": f"https://errors.rev.cat/{self.kind.replace('_', '-')}"}
        body.update(self.extra)
        return body


class Operations:
    """The description's GET operations, matched by path template."""

    def __init__(self, path):
        with open(path) as f:
            described = json.load(f)
        base = urlsplit(described["servers"][0]).path.rstrip("/")
        self.routes = []
        paths = dict(described["paths"])
        for template, operation in EXTRA_OPERATIONS.items():
            paths.setdefault(template, {})["GET"] = operation
        for template, methods in paths.items():
            operation = methods.get("GET")
            if operation is None:
                continue
            names = re.findall(r"{([^}]+)}", template)
            pattern = re.escape(base + template)
            for name in names:
                pattern = pattern.replace(re.escape("{" + name + "}"), "([^/]+)")
            self.routes.append((re.compile("^" + pattern + "$"), names, operation))

    def match(self, path):
        for pattern, names, operation in self.routes:
            found = pattern.match(path)
            if found:
                return operation, dict(zip(names, found.groups()))
        return None, None


def check_value(name, value, schema):
    kind = schema.get("type")
    if kind == "array":
        items = value.split(",")
        if len(items) < schema.get("minItems", 0) or (
                schema.get("uniqueItems") and len(set(items)) != len(items)):
            raise ApiError(400, "parameter_error", f"Invalid value for {name}")
        for item in items:
            check_value(name, item, schema.get("items", {}))
        return
    if kind == "integer":
        if not re.fullmatch(r"-?\d+", value):
            raise ApiError(400, "parameter_error", f"{name} must be an integer")
        number = int(value)
        if number < schema.get("minimum", -2**63) or number > schema.get("maximum", 2**63):
            raise ApiError(400, "parameter_error", f"{name} is out of range")
    elif kind == "boolean":
        if value not in ("true", "false"):
            raise ApiError(400, "parameter_error", f"{name} must be true or false")
    elif kind == "string":
        if len(value) > schema.get("maxLength", 10**6):
            raise ApiError(400, "parameter_error", f"{name} is too long")
        if schema.get("format") == "date":
            try:
                date.fromisoformat(value)
            except ValueError:
                raise ApiError(400, "parameter_error", f"{name} must be a date (YYYY-MM-DD)")
    if "enum" in schema and value not in schema["enum"]:
        raise ApiError(400, "parameter_error", f"{name} must be one of {schema['enum']}")


def check_parameters(operation, path_values, query):
    allowed = {}
    for parameter in operation["parameters"]:
        allowed[(parameter["in"], parameter["name"])] = parameter
    seen = set()
    for name, value in query:
        parameter = allowed.get(("query", name))
        if parameter is None:
            raise ApiError(400, "parameter_error", f"Unknown query parameter {name}")
        if name in seen and parameter["schema"].get("type") != "array":
            raise ApiError(400, "parameter_error", f"{name} given twice")
        seen.add(name)
        check_value(name, value, parameter["schema"])
    for (place, name), parameter in allowed.items():
        if place == "query" and parameter.get("required") and name not in seen:
            raise ApiError(400, "parameter_error", f"{name} is required")
        if place == "path":
            check_value(name, path_values[name], parameter["schema"])


class Store:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.started = now_ms()
        self.project = args.project
        self.token = args.token
        self.customers = [f"e2e{i:05d}-{uuid.UUID(int=i).hex[-12:]}" for i in range(args.customers)]
        self.index = {c: i for i, c in enumerate(self.customers)}
        self.old = args.old_purchases
        self.new = {}          # customer index -> [new event]
        self.pending_next = []  # purchases for whichever customer is asked of next
        self.last_events_ms = 0
        self.added = []        # every new purchase, in order
        self.windows = {d: [] for d in LIMITS}
        self.requests = []     # (ms since start, domain, status)
        self.first_total_ms = None
        self.refused_until_ms = 0
        self.log = open(args.log, "a", buffering=1)

    def elapsed(self):
        return now_ms() - self.started

    def write(self, line):
        with self.lock:
            self.log.write(line + "\n")

    # --- the data ---
    def old_events(self, i):
        # The newest a day and a few minutes ago, spread over the customers.
        newest = self.started - DAY_MS - i * 60_000
        kinds = ["RENEWAL", "INITIAL_PURCHASE"]
        return [event(f"evt_old_{i}_{k}", newest - k * 30 * DAY_MS,
                      kinds[min(k, 1)] if self.old > 1 else "RENEWAL", OLD_PRICE)
                for k in range(self.old)]

    def events_of(self, i):
        with self.lock:
            now = now_ms()
            quiet = now - self.last_events_ms
            self.last_events_ms = now
            waiting = []
            for purchase in self.pending_next:
                if quiet >= purchase["gap_ms"]:
                    purchase["customer"] = self.customers[i]
                    self.new.setdefault(i, []).append(purchase["event"])
                else:
                    waiting.append(purchase)
            self.pending_next = waiting
            new = list(self.new.get(i, []))
            for item in new:
                for purchase in self.added:
                    if purchase["event"] is item and purchase["first_served_ms"] is None:
                        purchase["first_served_ms"] = self.elapsed()
        items = new + self.old_events(i)
        items.sort(key=lambda e: e["occurred_at"], reverse=True)
        return items

    def add(self, customer, at, gap_ms=0):
        with self.lock:
            number = len(self.added) + 1
            item = event(f"evt_new_{number:04d}", at,
                         "INITIAL_PURCHASE", round(NEW_PRICE + number / 100, 2))
            purchase = {"number": number, "event": item, "occurred_at": at,
                        "added_ms": self.elapsed(), "first_served_ms": None, "gap_ms": gap_ms,
                        "customer": None if customer is None else self.customers[customer]}
            self.added.append(purchase)
            if customer is None:
                self.pending_next.append(purchase)
            else:
                self.new.setdefault(customer, []).append(item)
            return {k: v for k, v in purchase.items() if k != "event"} | {"id": item["id"]}

    def revenue_total(self):
        with self.lock:
            new = sum(p["event"]["body"]["price"] for p in self.added)
        return round(len(self.customers) * self.old * OLD_PRICE + new, 2)

    # --- the rate limits ---
    def admit(self, domain):
        with self.lock:
            now = now_ms()
            window = self.windows[domain]
            while window and window[0] <= now - 60_000:
                window.pop(0)
            if len(window) >= LIMITS[domain]:
                wait = window[0] + 60_000 - now
                seconds = max(1, (wait + 999) // 1000)
                raise ApiError(429, "rate_limit_error", "Rate limit exceeded",
                               {"Retry-After": str(seconds)}, {"backoff_ms": seconds * 1000})
            window.append(now)
            return len(window)

    def record(self, domain, status):
        with self.lock:
            self.requests.append((self.elapsed(), domain, status))

    def stats(self):
        with self.lock:
            minutes = {}
            busiest = {d: 0 for d in LIMITS}
            by_domain = {d: [] for d in LIMITS}
            rejected = 0
            for at, domain, status in self.requests:
                row = minutes.setdefault(at // 60_000, {})
                if status == 429:
                    rejected += 1
                    row["429"] = row.get("429", 0) + 1
                    continue
                row[domain] = row.get(domain, 0) + 1
                if domain in by_domain:
                    by_domain[domain].append(at)
            for domain, times in by_domain.items():
                start = 0
                for end, at in enumerate(times):
                    while times[start] <= at - 60_000:
                        start += 1
                    busiest[domain] = max(busiest[domain], end - start + 1)
            return {
                "elapsed_ms": self.elapsed(),
                "requests": len(self.requests),
                "rejected_429": rejected,
                # Answered requests (429s apart) of each minute since the start, by domain.
                "per_minute": {str(m): row for m, row in sorted(minutes.items())},
                "busiest_minute": busiest,
                "first_total_ms": self.first_total_ms,
                "purchases": [{k: v for k, v in p.items() if k != "event"} | {"id": p["event"]["id"]}
                              for p in self.added],
            }


def event(event_id, occurred_at, kind, price):
    return {"object": "customer_event", "id": event_id, "type": kind, "occurred_at": occurred_at,
            "body": {"product_id": "monthly_pro", "price": price, "currency": "USD",
                     "environment": "PRODUCTION", "transaction_id": "t-" + event_id,
                     "price_id": "price_e2e_monthly"}}


def page(items, next_page, url):
    return {"object": "list", "items": items, "next_page": next_page, "url": url}


def days(query):
    first = date.fromisoformat(query.get("start_date", date.today().isoformat()))
    last = date.fromisoformat(query.get("end_date", date.today().isoformat()))
    if last < first:
        raise ApiError(400, "parameter_error", "end_date is before start_date")
    return [first + timedelta(days=n) for n in range(min((last - first).days + 1, 400))]


def midnight(day):
    return int(datetime(day.year, day.month, day.day, tzinfo=timezone.utc).timestamp())


def chart(store, name, query):
    points = days(query)
    currency = query.get("currency", "USD")
    body = {"object": "chart_data", "category": "revenue", "display_type": "line",
            "display_name": name, "description": name, "documentation_link": None,
            "last_computed_at": now_ms(), "start_date": midnight(points[0]) * 1000,
            "end_date": midnight(points[-1]) * 1000, "yaxis_currency": currency,
            "filtering_allowed": True, "segmenting_allowed": True, "resolution": "day",
            "segments": None, "segments_limit": None, "user_selectors": None,
            "unsupported_params": None}
    if name.endswith("_movement"):
        body["values"] = [[midnight(d), 3, -1, 0] for d in points]
        body["yaxis"] = "#"
        body["measures"] = [{"id": "new", "display_name": "New", "unit": "#"},
                            {"id": "churned", "display_name": "Churned", "unit": "#"},
                            {"id": "resubscribed", "display_name": "Resubscribed", "unit": "#"}]
        return body
    unit = "$" if name in ("mrr", "arr", "revenue", "ltv_per_customer",
                           "ltv_per_paying_customer") else (
        "%" if name.endswith("_rate") or name in ("churn", "conversion_to_paying") else "#")
    base = {"mrr": 4990.0, "arr": 59880.0, "actives": len(store.customers),
            "customers_active": len(store.customers), "revenue": 0.0}.get(name, 12.0)
    values = [{"cohort": midnight(d), "measure": 0, "value": base,
               "incomplete": d == points[-1]} for d in points]
    if name == "revenue":
        total = store.revenue_total()
        for v in values:
            v["value"] = 0.0
        values[-1]["value"] = total
        body["summary"] = {"total": {"revenue": total}}
    else:
        body["summary"] = {"average": {name: base}}
    body["values"] = values
    body["yaxis"] = unit
    body["measures"] = [{"display_name": name, "unit": unit, "chartable": True,
                         "decimal_precision": 2}]
    return body


def answer(store, operation, path_values, query):
    op = operation["operationId"]
    if op not in SERVED:
        raise ApiError(404, "resource_missing", "Resource not found")
    if op == "list-projects":
        return page([{"object": "project", "id": store.project, "name": "E2E Shop",
                      "created_at": store.started - 400 * DAY_MS, "icon_url": None,
                      "icon_url_large": None}], None, "/v2/projects")
    if path_values.get("project_id") != store.project:
        raise ApiError(404, "resource_missing", "Project not found")
    prefix = f"/v2/projects/{store.project}"
    if op == "get-overview-metrics":
        return {"object": "overview_metrics", "currency": query.get("currency", "USD"),
                "metrics": [
                    {"object": "overview_metric", "id": "mrr", "name": "MRR",
                     "description": "Monthly Recurring Revenue", "unit": "$", "period": "P28D",
                     "value": 4990.0, "last_updated_at": None, "last_updated_at_iso8601": None},
                    {"object": "overview_metric", "id": "active_subscriptions",
                     "name": "Active Subscriptions", "description": "In total", "unit": "#",
                     "period": "P0D", "value": len(store.customers), "last_updated_at": None,
                     "last_updated_at_iso8601": None}]}
    if op == "get-chart-data":
        return chart(store, path_values["chart_name"], query)
    if op == "list-customers":
        limit = int(query.get("limit", 20))
        if not 1 <= limit <= 1000:
            raise ApiError(400, "parameter_error", "limit must be between 1 and 1000")
        first = 0
        if "starting_after" in query:
            if query["starting_after"] not in store.index:
                raise ApiError(400, "parameter_error", "starting_after names no customer")
            first = store.index[query["starting_after"]] + 1
        ids = store.customers[first:first + limit]
        items = [{"object": "customer", "id": c, "project_id": store.project,
                  "first_seen_at": store.started - 400 * DAY_MS,
                  "last_seen_at": store.started - DAY_MS, "last_seen_app_version": "1.0.0",
                  "last_seen_country": "US", "last_seen_platform": "stripe",
                  "last_seen_platform_version": None} for c in ids]
        following = None
        if first + limit < len(store.customers):
            following = f"{prefix}/customers?starting_after={ids[-1]}&limit={limit}"
        return page(items, following, f"{prefix}/customers")
    customer = path_values["customer_id"]
    if customer not in store.index:
        raise ApiError(404, "resource_missing", "Customer not found")
    i = store.index[customer]
    if op == "list-subscriptions":
        return page([{
            "object": "subscription", "id": f"sub_e2e_{i}", "customer_id": customer,
            "original_customer_id": customer, "product_id": "prod_e2e_monthly",
            "starts_at": store.started - 31 * DAY_MS, "current_period_starts_at":
            store.started - DAY_MS, "current_period_ends_at": store.started + 29 * DAY_MS,
            "ends_at": None, "gives_access": True, "pending_payment": False,
            "auto_renewal_status": "will_renew", "status": "active",
            "total_revenue_in_usd": {"currency": "USD", "gross": OLD_PRICE * store.old,
                                     "commission": 0, "tax": 0, "proceeds": OLD_PRICE * store.old},
            "presented_offering_id": None,
            "entitlements": page([], None, f"{prefix}/subscriptions/sub_e2e_{i}/entitlements"),
            "environment": "production", "store": "stripe",
            "store_subscription_identifier": f"sub_e2e_stripe_{i}", "ownership": "purchased",
            "management_url": None}], None, f"{prefix}/customers/{customer}/subscriptions")
    # list-customer-events
    limit = int(query.get("limit", 20))
    if not 1 <= limit <= 100:
        raise ApiError(400, "parameter_error", "limit must be between 1 and 100")
    return page(store.events_of(i)[:limit], None, f"{prefix}/customers/{customer}/events")


def make_api(store, operations):
    class Api(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def date_time_string(self, timestamp=None):
            return super().date_time_string(now_ms() / 1000 if timestamp is None else timestamp)

        def reply(self, status, body, headers=None):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def handle_any(self):
            split = urlsplit(self.path)
            operation, path_values = operations.match(split.path)
            domain = operation["x-revenuecat-rate-limiting-domain"] if operation else "-"
            status, headers = 200, {}
            try:
                if operation is None or self.command != "GET":
                    raise ApiError(404, "resource_missing", "Resource not found")
                if self.headers.get("Authorization") != "Bearer " + store.token or \
                        now_ms() < store.refused_until_ms:
                    raise ApiError(401, "authentication_error", "Invalid API key")
                usage = store.admit(domain)
                headers = {"RevenueCat-Rate-Limit-Current-Usage": str(usage),
                           "RevenueCat-Rate-Limit-Current-Limit": str(LIMITS[domain])}
                pairs = parse_qsl(split.query, keep_blank_values=True)
                check_parameters(operation, path_values, pairs)
                body = answer(store, operation, path_values, dict(pairs))
                if operation["operationId"] == "get-chart-data" and \
                        path_values["chart_name"] == "revenue":
                    with store.lock:
                        if store.first_total_ms is None:
                            store.first_total_ms = store.elapsed()
            except ApiError as error:
                status, body = error.status, error.body()
                headers.update(error.headers)
            store.record(domain, status)
            store.write(f"{store.elapsed()} {domain} {status} {self.path}")
            self.reply(status, body, headers)

        do_GET = do_POST = do_DELETE = handle_any

    return Api


def make_control(store):
    class Control(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            split = urlsplit(self.path)
            query = dict(parse_qsl(split.query))
            status = 200
            if split.path == "/add":
                which = query.get("customer", "next")
                at = int(query.get("at", now_ms()))
                if which == "next":
                    body = store.add(None, at, int(float(query.get("gap", 0)) * 1000))
                elif which.isdigit() and int(which) < len(store.customers):
                    body = store.add(int(which), at)
                else:
                    status, body = 400, {"error": "customer is a listing index or next"}
                if status == 200:
                    store.write(f"# {store.elapsed()} added {json.dumps(body)}")
            elif split.path == "/mark":
                at = store.elapsed()
                store.write(f"# {at} {query.get('text', '')}")
                body = {"elapsed_ms": at}
            elif split.path == "/refuse":
                store.refused_until_ms = now_ms() + int(float(query.get("seconds", 0)) * 1000)
                store.write(f"# {store.elapsed()} refusing the token for "
                            f"{query.get('seconds', 0)} s")
                body = {"elapsed_ms": store.elapsed()}
            elif split.path == "/stats":
                body = store.stats()
            else:
                status, body = 404, {"error": "no such control"}
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return Control


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # The application quits with requests open: a connection it dropped is no error.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--operations", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--customers", type=int, default=1000)
    parser.add_argument("--old-purchases", type=int, default=1)
    parser.add_argument("--token", default="e2e-revenuecat-access-token")
    parser.add_argument("--project", default="proje2e0001")
    parser.add_argument("--clock-offset-ms", type=int, default=0)
    args = parser.parse_args()
    global CLOCK_OFFSET_MS
    CLOCK_OFFSET_MS = args.clock_offset_ms
    store = Store(args)
    api = Server(("127.0.0.1", 0), make_api(store, Operations(args.operations)))
    control = Server(("127.0.0.1", 0), make_control(store))
    threading.Thread(target=control.serve_forever, daemon=True).start()
    print(api.server_address[1], control.server_address[1], flush=True)
    api.serve_forever()


if __name__ == "__main__":
    main()
