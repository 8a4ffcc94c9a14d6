#!/usr/bin/env python3
"""A local stand-in for the service's CLI API, for tests.

Listens on 127.0.0.1 on a free port and prints {"url": ..., "port": ...} as the
first line of standard output once it accepts connections. Every request is
appended to the log file as one JSON line (method, raw path, headers in the order
received, body as text and as base64) before it is answered. With --held-log, every
commit the service stores is appended to that file as one JSON line (repo, hash,
branch), so that tests see what it holds under which repository.

The calls, with an in-memory store:
  GET  /api/cli/repositories/<id>  404 until registered, else the repository
  POST /api/cli/repositories       registers (201; 200 when already registered)
  POST /api/cli/commits/push       stores commits by hash: new ones are counted as
                                   processed, ones already held as skipped

lastSyncCommit: by default the last commit the service received, that is the
last commit of each accepted batch. --record chooses another way, as real
services differ: "first" (the first commit of the first push batch received
after a GET of that repository or its registration; later batches of the same
run leave it), "batch-first" (the first commit of each accepted batch) or
"newest" (the held commit with the latest commitDate).

--seed-repo ID LAST_SYNC starts with a repository registered; --seed-held ID N makes
it hold N placeholder commits, which count in its totalCommits.

--store-hashes-only keeps of each pushed commit only what the answers need (its hash
and commitDate) instead of the whole record: the answers stay the same, and a
benchmark's upload of a large history does not wait on the store.

--fail-commit HASH STATUS TIMES fails every push request that carries the commit
HASH, TIMES times in all (-1: for good), whatever the batch around it: a test that
refuses one commit does not depend on how the commits are batched.

--hold-commit HASH SECONDS holds the first push request that carries the commit
HASH, before handling it.

--max-body BYTES answers a push request with a body larger than BYTES with 413.

With --token, a request whose Authorization is not "Bearer <token>" gets 401.

--hold-when KIND NUMBER SECONDS holds the NUMBER-th distinct request of a kind the
first time it arrives, before handling it: a test can interrupt the client then.

--fail-when KIND NUMBER STATUS TIMES RETRY_AFTER makes requests of one kind (get,
register or push) fail before they are handled. NUMBER picks which request: the
NUMBER-th distinct one of that kind (a retry repeats the same path and body, so a
batch keeps its number however often it is sent), or 0 for every one. TIMES is
how often it fails (-1: for good); STATUS 0 resets the connection without an
answer; RETRY_AFTER is the Retry-After header's text, or "-" for none.
"""

import argparse
import base64
import datetime
import gzip
import json
import socket
import ssl
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPOS_PATH = "/api/cli/repositories"
REPO_PREFIX = REPOS_PATH + "/"
PUSH_PATH = "/api/cli/commits/push"
MALFORMED = b'{"id": "'


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--token", help="expected bearer token; without it any request is accepted")
    p.add_argument("--log", help="file that receives one JSON line per request")
    p.add_argument("--held-log", help="file that receives one JSON line per commit stored: repo, hash, branch")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS with this PEM certificate and key")
    p.add_argument("--fail-push-at", type=int, default=0, metavar="K",
                   help="answer the K-th push (1-based) with --fail-status and --fail-body, storing nothing")
    p.add_argument("--fail-status", type=int, default=500)
    p.add_argument("--fail-body", default='{"error":"internal error"}')
    p.add_argument("--malformed", action="store_true",
                   help="answer successful calls with a body that is cut off in the middle of a JSON value")
    p.add_argument("--delay", type=float, default=0.0, metavar="SECONDS", help="wait before answering any request")
    p.add_argument("--gzip", action="store_true", help="gzip bodies when the client accepts it")
    p.add_argument("--web-server", action="store_true",
                   help="answer paths outside the API as a web server does: 404 with an HTML page")
    p.add_argument("--respond", nargs=4, action="append", default=[], metavar=("METHOD", "PATH", "STATUS", "BODY"),
                   help="answer METHOD (or *) on exactly PATH with STATUS and BODY")
    p.add_argument("--redirect", nargs=4, action="append", default=[],
                   metavar=("METHOD", "PATH", "STATUS", "LOCATION"),
                   help="answer METHOD (or *) on exactly PATH with STATUS and this Location")
    p.add_argument("--stall", nargs=4, action="append", default=[], metavar=("METHOD", "PATH", "STATUS", "BODY"),
                   help="send STATUS, a longer Content-Length and BODY, then never finish")
    p.add_argument("--reset", nargs=4, action="append", default=[], metavar=("METHOD", "PATH", "STATUS", "BODY"),
                   help="send STATUS, a longer Content-Length and BODY, then reset the connection; "
                        "STATUS 0 resets it without answering")
    p.add_argument("--respond-file", nargs=4, action="append", default=[],
                   metavar=("METHOD", "PATH", "STATUS", "FILE"),
                   help="answer METHOD (or *) on exactly PATH with STATUS and the content of FILE")
    p.add_argument("--record", choices=("first", "last", "batch-first", "newest"), default="last",
                   help="how the last sync commit is recorded (see above)")
    p.add_argument("--fail-when", nargs=5, action="append", default=[],
                   metavar=("KIND", "NUMBER", "STATUS", "TIMES", "RETRY_AFTER"),
                   help="fail requests of KIND (get, register, push); see above")
    p.add_argument("--fail-commit", nargs=3, action="append", default=[], metavar=("HASH", "STATUS", "TIMES"),
                   help="fail push requests that carry commit HASH with STATUS, TIMES times (-1: for good)")
    p.add_argument("--hold-commit", nargs=2, action="append", default=[], metavar=("HASH", "SECONDS"),
                   help="the first time a push request carries commit HASH, wait SECONDS before handling it")
    p.add_argument("--max-body", type=int, default=0, metavar="BYTES",
                   help="answer push requests with a body larger than BYTES with 413")
    p.add_argument("--hold-when", nargs=3, action="append", default=[], metavar=("KIND", "NUMBER", "SECONDS"),
                   help="the first time the NUMBER-th distinct request of KIND arrives, wait SECONDS before "
                        "handling it")
    p.add_argument("--gzip-bomb", nargs=4, action="append", default=[], metavar=("METHOD", "PATH", "STATUS", "MIB"),
                   help="answer METHOD (or *) on exactly PATH with STATUS and a gzip body that inflates to MIB MiB")
    p.add_argument("--store-hashes-only", action="store_true",
                   help="keep only each pushed commit's hash and commitDate, not the whole record (benchmarks)")
    p.add_argument("--seed-repo", nargs=2, action="append", default=[], metavar=("ID", "LAST_SYNC_COMMIT"),
                   help="start with this repository registered")
    p.add_argument("--seed-held", nargs=2, action="append", default=[], metavar=("ID", "N"),
                   help="the seeded repository ID holds N commits already (placeholders, counted in totalCommits)")
    return p.parse_args()


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def gzip_bomb(mib):
    """A gzip body that inflates to `mib` MiB of "x": one compressed MiB repeated
    (a full flush makes every repetition the same bytes), then the trailer."""
    chunk = b"x" * (1 << 20)
    comp = zlib.compressobj(9, zlib.DEFLATED, 31)
    first = comp.compress(chunk) + comp.flush(zlib.Z_FULL_FLUSH)
    repeated = comp.compress(chunk) + comp.flush(zlib.Z_FULL_FLUSH)
    tail = comp.flush(zlib.Z_FINISH)
    # The trailer holds the CRC and length of the whole, not of one chunk.
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(chunk, crc)
    trailer = struct.pack("<II", crc & 0xFFFFFFFF, (mib << 20) & 0xFFFFFFFF)
    return first + repeated * (mib - 1) + tail[:-8] + trailer


class Store:
    def __init__(self, record="last", hashes_only=False, held_log=None):
        self.record = record
        self.hashes_only = hashes_only
        self.held_log = held_log
        self.lock = threading.Lock()
        self.repos = {}
        self.pushes = 0
        self.distinct = {}   # (kind, path, body) -> its number among that kind
        self.failed = {}     # index of a --fail-when rule -> failures served

    def register(self, req):
        rid = req["id"]
        with self.lock:
            repo = self.repos.get(rid)
            created = repo is None
            if created:
                repo = self.repos[rid] = {"commits": {}, "authors": set(), "lastSyncCommit": "",
                                          "lastSyncDate": None, "armed": True}
            for key in ("name", "url", "path", "firstCommitDate", "lastCommitDate"):
                repo[key] = req.get(key)
            repo["id"] = rid
            repo["armed"] = True
            return created, self.describe(repo)

    def get(self, rid):
        with self.lock:
            repo = self.repos.get(rid)
            if repo is None:
                return None
            repo["armed"] = True
            return self.describe(repo)

    def push(self, rid, commits):
        with self.lock:
            repo = self.repos.get(rid)
            if repo is None:
                return None
            processed = skipped = 0
            for c in commits:
                h = c.get("hash")
                if h in repo["commits"]:
                    skipped += 1
                    continue
                processed += 1
                repo["commits"][h] = {"hash": h, "commitDate": c.get("commitDate")} if self.hashes_only else c
                if self.held_log is not None:
                    line = {"repo": rid, "hash": h, "branch": c.get("branch") or ""}
                    self.held_log.write(json.dumps(line, ensure_ascii=False) + "\n")
                    self.held_log.flush()
                if c.get("authorEmail"):
                    repo["authors"].add(c["authorEmail"])
            if self.record == "first" and commits and repo["armed"]:
                repo["lastSyncCommit"] = commits[0].get("hash") or ""
                repo["armed"] = False
            elif self.record == "last" and commits:
                repo["lastSyncCommit"] = commits[-1].get("hash") or ""
            elif self.record == "batch-first" and commits:
                repo["lastSyncCommit"] = commits[0].get("hash") or ""
            elif self.record == "newest" and repo["commits"]:
                newest = max(repo["commits"].values(), key=lambda c: (c.get("commitDate") or "", c.get("hash") or ""))
                repo["lastSyncCommit"] = newest.get("hash") or ""
            repo["lastSyncDate"] = now_rfc3339()
            return {
                "repositoryId": rid,
                "commitsReceived": len(commits),
                "commitsProcessed": processed,
                "commitsSkipped": skipped,
                "lastCommitHash": repo["lastSyncCommit"],
                "message": "Commits processed successfully",
            }

    def number(self, kind, path, body):
        """The request's number among the distinct requests of its kind (call under the lock)."""
        key = (kind, path, body)
        if key not in self.distinct:
            self.distinct[key] = 1 + sum(1 for k in self.distinct if k[0] == kind)
        return self.distinct[key]

    @staticmethod
    def describe(repo):
        return {
            "id": repo["id"],
            "name": repo.get("name") or "",
            "url": repo.get("url") or "",
            "path": repo.get("path") or "",
            "firstCommitDate": repo.get("firstCommitDate"),
            "lastCommitDate": repo.get("lastCommitDate"),
            "totalCommits": len(repo["commits"]),
            "totalAuthors": len(repo["authors"]),
            "lastSyncCommit": repo["lastSyncCommit"],
            "lastSyncDate": repo["lastSyncDate"],
            "active": True,
        }


def make_handler(args, store, log_file, log_lock):
    def matches(rule, method, path):
        return rule[0] in ("*", method) and rule[1] == path

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def version_string(self):
            return "fake-service"

        def setup(self):
            if args.tls:
                # Handshake in the connection's own thread, so a client that never
                # finishes one does not block the accept loop.
                self.request.do_handshake()
            super().setup()

        def log_message(self, *a):
            pass

        def do_GET(self):
            self.handle_call()

        def do_POST(self):
            self.handle_call()

        def do_PUT(self):
            self.handle_call()

        def do_DELETE(self):
            self.handle_call()

        def send(self, status, body=b"", headers=()):
            if isinstance(body, str):
                # Texts from the command line keep their bytes as they were given.
                body = body.encode("utf-8", "surrogateescape")
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode("utf-8")
            extra = list(headers)
            if body and args.gzip and "gzip" in (self.headers.get("Accept-Encoding") or ""):
                body = gzip.compress(body)
                extra.append(("Content-Encoding", "gzip"))
            self.send_response(status)
            if body:
                self.send_header("Content-Type", "application/json")
            for k, v in extra:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def reset(self, status, data):
            if status:
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data) + 100))
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                time.sleep(0.3)  # let the client take what was sent before the reset
            self.close_connection = True
            # Linger with a zero time-out: closing sends RST instead of FIN.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()

        def ok(self, status, record):
            self.send(status, MALFORMED if args.malformed else record)

        def handle_call(self):
            # The parsed path has leading slashes squeezed; the request line has them as sent.
            words = self.requestline.split()
            path = words[1] if len(words) >= 2 else self.path
            method = self.command
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            entry = {
                "method": method,
                "path": path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(body).decode("ascii"),
            }
            if log_file is not None:
                with log_lock:
                    log_file.write(json.dumps(entry) + "\n")
                    log_file.flush()

            if args.delay > 0:
                time.sleep(args.delay)
            if args.token is not None and self.headers.get("Authorization") != "Bearer " + args.token:
                return self.send(401, {"error": "unauthorized"})
            kind = None
            if method == "GET" and path.startswith(REPO_PREFIX):
                kind = "get"
            elif method == "POST" and path == REPOS_PATH:
                kind = "register"
            elif method == "POST" and path == PUSH_PATH:
                kind = "push"
            if kind is not None and args.hold_when:
                with store.lock:
                    number = store.number(kind, path, body)
                    hold = None
                    for i, rule in enumerate(args.hold_when):
                        if rule[0] == kind and int(rule[1]) == number and ("hold", i) not in store.failed:
                            store.failed[("hold", i)] = 1
                            hold = float(rule[2])
                            break
                if hold is not None:
                    time.sleep(hold)
            if kind == "push" and args.hold_commit:
                hold = None
                with store.lock:
                    for i, rule in enumerate(args.hold_commit):
                        if ('"hash":"%s"' % rule[0]).encode() in body and ("hold-commit", i) not in store.failed:
                            store.failed[("hold-commit", i)] = 1
                            hold = float(rule[1])
                            break
                if hold is not None:
                    time.sleep(hold)
            if kind is not None and args.fail_when:
                with store.lock:
                    number = store.number(kind, path, body)
                    failure = None
                    for i, rule in enumerate(args.fail_when):
                        times = int(rule[3])
                        if rule[0] == kind and int(rule[1]) in (0, number) and (
                                times < 0 or store.failed.get(i, 0) < times):
                            store.failed[i] = store.failed.get(i, 0) + 1
                            failure = rule
                            break
                if failure is not None:
                    if int(failure[2]) == 0:
                        return self.reset(0, b"")
                    headers = [] if failure[4] == "-" else [("Retry-After", failure[4])]
                    return self.send(int(failure[2]), args.fail_body, headers)
            if kind == "push" and args.max_body and len(body) > args.max_body:
                return self.send(413, {"error": "request entity too large"})
            if kind == "push" and args.fail_commit:
                with store.lock:
                    failure = None
                    for i, rule in enumerate(args.fail_commit):
                        times = int(rule[2])
                        if ('"hash":"%s"' % rule[0]).encode() in body and (
                                times < 0 or store.failed.get(("commit", i), 0) < times):
                            store.failed[("commit", i)] = store.failed.get(("commit", i), 0) + 1
                            failure = rule
                            break
                if failure is not None:
                    return self.send(int(failure[1]), args.fail_body)
            for rule in args.gzip_bomb:
                if matches(rule, method, path):
                    data = gzip_bomb(int(rule[3]))
                    self.send_response(int(rule[2]))
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Encoding", "gzip")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    try:
                        self.wfile.write(data)
                    except OSError:
                        pass  # the client stopped reading, as it should
                    return
            for rule in args.redirect:
                if matches(rule, method, path):
                    return self.send(int(rule[2]), b"", [("Location", rule[3])])
            for rule in args.stall:
                if matches(rule, method, path):
                    data = rule[3].encode("utf-8", "surrogateescape")
                    self.send_response(int(rule[2]))
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data) + 100))
                    self.end_headers()
                    self.wfile.write(data)
                    self.wfile.flush()
                    time.sleep(3600)
                    return
            for rule in args.reset:
                if matches(rule, method, path):
                    return self.reset(int(rule[2]), rule[3].encode("utf-8", "surrogateescape"))
            for rule in args.respond:
                if matches(rule, method, path):
                    return self.send(int(rule[2]), rule[3])
            for rule in args.respond_file:
                if matches(rule, method, path):
                    with open(rule[3], "rb") as f:
                        return self.send(int(rule[2]), f.read())

            if method == "GET" and path.startswith(REPO_PREFIX) and "/" not in path[len(REPO_PREFIX):]:
                record = store.get(path[len(REPO_PREFIX):])
                if record is None:
                    return self.send(404, {"error": "repository not found"})
                return self.ok(200, record)
            if method == "POST" and path in (REPOS_PATH, PUSH_PATH):
                try:
                    req = json.loads(body)
                except ValueError:
                    return self.send(400, {"error": "invalid JSON"})
                if path == REPOS_PATH:
                    if not isinstance(req, dict) or not isinstance(req.get("id"), str) or not req["id"]:
                        return self.send(400, {"error": "invalid request"})
                    created, record = store.register(req)
                    return self.ok(201 if created else 200, record)
                with store.lock:
                    store.pushes += 1
                    number = store.pushes
                if number == args.fail_push_at:
                    return self.send(args.fail_status, args.fail_body)
                if (not isinstance(req, dict) or not isinstance(req.get("repositoryId"), str)
                        or not isinstance(req.get("commits"), list)
                        or not all(isinstance(c, dict) for c in req["commits"])):
                    return self.send(400, {"error": "invalid request"})
                answer = store.push(req["repositoryId"], req["commits"])
                if answer is None:
                    return self.send(404, {"error": "repository not found"})
                return self.ok(200, answer)
            if args.web_server:
                page = b"<html><body><h1>404 Not Found</h1></body></html>"
                self.send_response(404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                return self.wfile.write(page)
            return self.send(404, {"error": "not found"})

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    context = None

    def get_request(self):
        sock, addr = super().get_request()
        # The handler writes an answer's headers and body apart; with Nagle's rule they
        # waited for the client's delayed acknowledgement, some 40 ms an answer.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.context is not None:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        # Failed handshakes and dropped connections are part of the tests.
        pass


def main():
    args = parse_args()
    held_log = open(args.held_log, "a", encoding="utf-8") if args.held_log else None
    store = Store(args.record, args.store_hashes_only, held_log)
    for rid, last_sync in args.seed_repo:
        store.register({"id": rid})
        store.repos[rid]["lastSyncCommit"] = last_sync
    for rid, n in args.seed_held:
        for i in range(int(n)):
            store.repos[rid]["commits"]["seed-%d" % i] = {"hash": "seed-%d" % i}
    log_file = open(args.log, "a", encoding="utf-8") if args.log else None
    server = Server(("127.0.0.1", 0), make_handler(args, store, log_file, threading.Lock()))
    scheme = "http"
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.context = ctx
        scheme = "https"
    port = server.server_address[1]
    print(json.dumps({"url": "%s://127.0.0.1:%d" % (scheme, port), "port": port}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
