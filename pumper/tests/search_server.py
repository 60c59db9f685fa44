#!/usr/bin/env python3
"""HTTPS stand-in for the parts of the Elasticsearch/OpenSearch API that the pump uses.

Checks basic authentication, answers GET /_nodes with a transport address, creates indices
(400 resource_already_exists_exception when one exists), and takes gzip or plain NDJSON bulk
bodies on /_bulk and /<index>/_bulk, appending every received document to the record file as
one JSON line {"index": ..., "id": ..., "path": ..., "doc": ...} and every delete action as
{"delete": ..., "index": ...}. Faults: with --refuse-every N every Nth document is refused
with status 400 (a mapping error); with --busy-every N every Nth document is answered 429;
with --drop-reply-of K the Kth bulk request is stored but its connection closed unanswered.
"""
import argparse
import base64
import gzip
import json
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
indices = set()
lock = threading.Lock()
counter = [0]
requests = [0]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *_):
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def authorised(self):
        expected = base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
        if self.headers.get("Authorization") == "Basic " + expected:
            return True
        self.reply(401, {"error": {"type": "security_exception"}, "status": 401})
        return False

    def body(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.headers.get("Content-Encoding") == "gzip":
            data = gzip.decompress(data)
        return data.decode()

    def do_GET(self):
        if not self.authorised():
            return
        if self.path == "/_nodes":
            self.reply(200, {"nodes": {"n1": {"name": "node-1",
                                              "transport_address": "127.0.0.1:9300"}}})
        else:
            self.reply(404, {"error": "not found"})

    def do_PUT(self):
        if not self.authorised():
            return
        self.body()
        name = self.path.strip("/")
        with lock:
            if name in indices:
                self.reply(400, {"error": {"type": "resource_already_exists_exception"},
                                 "status": 400})
                return
            indices.add(name)
        self.reply(200, {"acknowledged": True, "index": name})

    def do_POST(self):
        if not self.authorised():
            return
        if not self.path.endswith("/_bulk"):
            self.reply(404, {"error": "not found"})
            return
        lines = [line for line in self.body().split("\n") if line]
        items, errors = [], False
        with lock, open(args.record, "a") as record:
            requests[0] += 1
            at = 0
            while at < len(lines):
                action = json.loads(lines[at])
                at += 1
                verb, meta = next(iter(action.items()))
                index = meta["_index"]
                if verb == "delete":
                    record.write(json.dumps({"delete": meta.get("_id"), "index": index}) + "\n")
                    items.append({"delete": {"_index": index, "status": 200}})
                    continue
                doc = lines[at]
                at += 1
                counter[0] += 1
                if args.refuse_every and counter[0] % args.refuse_every == 0:
                    errors = True
                    items.append({verb: {"_index": index, "status": 400,
                                         "error": {"type": "mapper_parsing_exception"}}})
                    continue
                if args.busy_every and counter[0] % args.busy_every == 0:
                    errors = True
                    items.append({verb: {"_index": index, "status": 429,
                                         "error": {"type": "es_rejected_execution_exception"}}})
                    continue
                record.write(json.dumps({"index": index, "id": meta.get("_id"), "path": self.path,
                                         "doc": json.loads(doc)}) + "\n")
                items.append({verb: {"_index": index, "status": 201, "result": "created"}})
            if requests[0] == args.drop_reply_of:
                self.close_connection = True
                self.connection.close()
                return
        self.reply(200, {"took": 1, "errors": errors, "items": items})


def main():
    global args
    parser = argparse.ArgumentParser()
    for name in ("--cert", "--key", "--user", "--password", "--record", "--port-file"):
        parser.add_argument(name, required=True)
    parser.add_argument("--refuse-every", type=int, default=0)
    parser.add_argument("--busy-every", type=int, default=0)
    parser.add_argument("--drop-reply-of", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
