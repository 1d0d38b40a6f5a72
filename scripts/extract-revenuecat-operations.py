#!/usr/bin/env python3
# Usage: python3 scripts/extract-revenuecat-operations.py api-v2.yaml > tests/fixtures/revenuecat/api-v2-operations.json
# Extracts the operations of RevenueCat's published API v2 description (paths, methods, their
# parameters and rate-limiting domains) as JSON, values unchanged; descriptions and examples are
# left out.
import json, sys, yaml

with open(sys.argv[1]) as f:
    doc = yaml.safe_load(f)

def schema(s):
    keep = {}
    for key in ("type", "enum", "format", "minimum", "maximum", "maxLength", "minItems",
                "uniqueItems", "default"):
        if key in s:
            keep[key] = s[key]
    if "items" in s:
        keep["items"] = schema(s["items"])
    return keep

ops = {}
for path, item in doc["paths"].items():
    for method, op in item.items():
        if method not in ("get", "post", "put", "patch", "delete"):
            continue
        params = []
        for p in op.get("parameters", []):
            entry = {"name": p["name"], "in": p["in"], "required": bool(p.get("required", False)),
                     "schema": schema(p.get("schema", {}))}
            for key in ("style", "explode"):
                if key in p:
                    entry[key] = p[key]
            params.append(entry)
        ops.setdefault(path, {})[method.upper()] = {
            "operationId": op.get("operationId"),
            "x-revenuecat-rate-limiting-domain": op.get("x-revenuecat-rate-limiting-domain"),
            "parameters": params,
        }
out = {"servers": [s["url"] for s in doc.get("servers", [])],
       "info": {"title": doc["info"]["title"], "version": doc["info"]["version"]},
       "paths": ops}
json.dump(out, sys.stdout, indent=1, sort_keys=True)
sys.stdout.write("\n")
