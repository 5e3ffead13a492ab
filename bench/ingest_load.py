"""Load driver for bench/ingest-load: starts the server, drives clients, checks the data folder.

Every loop is bounded by a count and a deadline; the server is stopped in a finally block.
"""

import hashlib
import http.client
import io
import json
import os
import random
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time
import zipfile

SERVER, WORK = sys.argv[1], sys.argv[2]
PHASES = sys.argv[3:]
CERT, KEY = f"{WORK}/cert.pem", f"{WORK}/key.pem"
# "slowbody": slow clients, the addresses they use and the body rate each keeps (above the
# server's least rate of 1 KiB/s, so that no deadline closes them).
SLOW_BODY_CLIENTS = int(os.environ.get("SLOW_BODY_CLIENTS", "1040"))
SLOW_BODY_ADDRESSES = int(os.environ.get("SLOW_BODY_ADDRESSES", "33"))
SLOW_BODY_RATE = 2048
# "throughput": uploads per round and clients at once, rounds per receiver; another build of the
# server (BASELINE_SERVER, e.g. one made from an earlier commit) is timed beside this one.
THROUGHPUT_UPLOADS = int(os.environ.get("THROUGHPUT_UPLOADS", "160"))
THROUGHPUT_CLIENTS = int(os.environ.get("THROUGHPUT_CLIENTS", "32"))
THROUGHPUT_ROUNDS = int(os.environ.get("THROUGHPUT_ROUNDS", "3"))
THROUGHPUT_ADDRESSES = 4
BASELINE_SERVER = os.environ.get("BASELINE_SERVER", "")
NGINX = os.environ.get("NGINX", "/usr/sbin/nginx")
TOKEN = "bench-token-0123456789"
MB = 1 << 20


def make_zip(size, seed):
    """A zip archive of about `size` bytes: one stored entry of random bytes."""
    data = random.Random(seed).randbytes(max(size - 200, 1))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("quorvel-diagnostics-x/noise.bin", data)
        archive.writestr("quorvel-diagnostics-x/SUMMARY.md", "- macOS: 14.5\n")
    return out.getvalue()


class Server:
    def __init__(self, data, *extra, binary=SERVER, env=None):
        self.data = data
        with open(f"{WORK}/tokens", "w") as tokens:
            tokens.write(TOKEN + "\n")
        self.log = open(f"{WORK}/server.log", "ab")
        self.process = subprocess.Popen(
            [binary, "--port", "0", "--cert", CERT, "--key", KEY, "--data-dir", data,
             "--token-file", f"{WORK}/tokens", *extra],
            stdout=subprocess.PIPE, stderr=self.log, env={**os.environ, **(env or {})})
        self.port = int(self.process.stdout.readline())

    def rss_kb(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=150)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.log.close()


def context():
    ctx = ssl.create_default_context(cafile=CERT)
    ctx.check_hostname = False
    return ctx


def multipart(archive):
    head = (b'--B\r\nContent-Disposition: form-data; name="file"; filename="a.zip"\r\n'
            b"Content-Type: application/zip\r\n\r\n")
    return head + archive + b"\r\n--B--\r\n"


def upload(port, archive, token=TOKEN, timeout=120, source="127.0.0.1"):
    """(status, ticket or body text) of one upload."""
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context(), timeout=timeout,
                                             source_address=(source, 0))
    try:
        connection.request("POST", "/upload", body=multipart(archive), headers={
            "Content-Type": "multipart/form-data; boundary=B",
            "X-Quorvel-Ingest-Token": token, "User-Agent": "ingest-load"})
        answer = connection.getresponse()
        body = answer.read().decode(errors="replace")
        if answer.status == 200:
            return 200, json.loads(body)["ticketId"]
        return answer.status, body
    except (OSError, http.client.HTTPException) as error:
        return 0, repr(error)
    finally:
        connection.close()


def cut_upload(port, archive):
    """Sends the head and half the body, then drops the connection."""
    body = multipart(archive)
    raw = socket.create_connection(("127.0.0.1", port), timeout=30)
    with context().wrap_socket(raw) as tls:
        tls.sendall(b"POST /upload HTTP/1.1\r\nHost: h\r\nX-Quorvel-Ingest-Token: " +
                    TOKEN.encode() + b"\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                    b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n")
        tls.sendall(body[: len(body) // 2])
    return 0, "cut"


def concurrently(jobs, workers):
    """Runs the callables on `workers` threads; their results in order."""
    results = [None] * len(jobs)
    next_job = iter(range(len(jobs)))
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                index = next(next_job, None)
            if index is None:
                return
            results[index] = jobs[index]()

    threads = [threading.Thread(target=work) for _ in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=600)
    return results


def stored(data, ticket):
    with open(f"{data}/{ticket}.zip", "rb") as archive:
        return archive.read()


def leftovers(data):
    return [name for name in os.listdir(data) if name.startswith(".")]


class SlowClients:
    """`count` connections kept open until stop(): half idle TCP (no handshake), half TLS
    sending their request head one byte every 2 s. A connection the server closes is opened
    again, as an attacker would; each address holds 20 (below the server's cap of 32)."""

    def __init__(self, port, count):
        self.port, self.count = port, count
        self.stopping = threading.Event()
        self.open = 0
        self.reopened = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.hold, args=(i,), daemon=True)
                        for i in range(count)]

    def start(self):
        for thread in self.threads:
            thread.start()
        deadline = time.monotonic() + 60
        while self.open < self.count and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.open

    def connect(self, index):
        raw = socket.socket()
        raw.bind((f"127.0.0.{2 + index // 20}", 0))
        raw.settimeout(30)
        raw.connect(("127.0.0.1", self.port))
        if index % 2 == 0:
            return raw
        return context().wrap_socket(raw)

    def hold(self, index):
        for _ in range(1000):  # reconnections of one client, bounded
            if self.stopping.is_set():
                return
            try:
                connection = self.connect(index)
            except OSError:
                time.sleep(0.5)
                continue
            with self.lock:
                self.open += 1
            try:
                self.trickle(connection, index)
            except OSError:
                pass
            finally:
                connection.close()
                with self.lock:
                    self.open -= 1
                    self.reopened += 1

    def trickle(self, connection, index):
        head = b"POST /upload HTTP/1.1\r\nHost: h\r\n" + b"X" * 4000
        for byte in head:
            if self.stopping.wait(2):
                return
            if index % 2 == 1:
                connection.sendall(bytes([byte]))
            connection.settimeout(0)
            try:
                if connection.recv(1) == b"":
                    return  # closed by the server
            except (BlockingIOError, ssl.SSLWantReadError):
                pass
            connection.settimeout(30)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=10)


def timed_uploads(port, archives):
    start = time.monotonic()
    results = concurrently([lambda a=a: upload(port, a) for a in archives], len(archives))
    return time.monotonic() - start, results


def check_identical(data, archives, results):
    """How many came back with a ticket whose stored archive is byte-identical; the stored
    tickets are removed afterwards to keep the disk small."""
    same = sum(1 for archive, (status, ticket) in zip(archives, results)
               if status == 200 and stored(data, ticket) == archive)
    for name in os.listdir(data):
        if name.startswith("QD-"):
            os.remove(f"{data}/{name}")
    return same


def phase_slow():
    held_goal = 500
    archives = [make_zip(10 * MB, seed) for seed in range(20)]
    server = Server(f"{WORK}/slow")
    try:
        alone, loaded, held_counts = [], [], []
        for _ in range(3):
            seconds, results = timed_uploads(server.port, archives)
            alone.append(seconds)
            print(f"slow: alone {seconds:.2f} s, identical "
                  f"{check_identical(server.data, archives, results)}/20", flush=True)
        slow = SlowClients(server.port, held_goal)
        print(f"slow: {slow.start()} slow connections open", flush=True)
        try:
            for _ in range(3):
                held_before = slow.open
                seconds, results = timed_uploads(server.port, archives)
                held_counts.append(min(held_before, slow.open))
                loaded.append(seconds)
                print(f"slow: with {held_before}..{slow.open} slow connections {seconds:.2f} s, "
                      f"identical {check_identical(server.data, archives, results)}/20, "
                      f"server RSS {server.rss_kb() // 1024} MB", flush=True)
        finally:
            slow.stop()
        print(f"slow: reconnections of slow clients (closed by the server's bounds): "
              f"{slow.reopened}")
        print(f"slow: median alone {statistics.median(alone):.2f} s, with slow clients "
              f"{statistics.median(loaded):.2f} s, ratio "
              f"{statistics.median(loaded) / statistics.median(alone):.2f}, held >= "
              f"{min(held_counts)}")
        cap_check(server.port)
    finally:
        server.stop()


def cap_check(port):
    """What the per-address cap does to one address opening 100 connections."""
    sockets, refused = [], 0
    for _ in range(100):
        raw = socket.socket()
        raw.bind(("127.0.0.250", 0))
        raw.connect(("127.0.0.1", port))
        sockets.append(raw)
    time.sleep(1)
    for raw in sockets:
        raw.settimeout(0)
        try:
            if raw.recv(1) == b"":
                refused += 1
        except BlockingIOError:
            pass
        except OSError:
            refused += 1
        raw.close()
    print(f"cap: one address opened 100 connections, {100 - refused} held, {refused} refused")


def phase_soak():
    total, limit = 2000, 4 * MB
    server = Server(f"{WORK}/soak", "--max-request-bytes", str(limit))
    rng = random.Random(11)
    samples = []
    sampling = threading.Event()

    def sample():
        while not sampling.wait(1.0):
            samples.append(server.rss_kb())

    sampler = threading.Thread(target=sample)
    sampler.start()
    kinds = rng.choices(["good", "token", "large", "notzip", "cut"], [70, 8, 6, 8, 8], k=total)
    archives = {}

    def job(i, kind):
        if kind == "good":
            archives[i] = make_zip(rng.choice([2_000, 50_000, 300_000, 2 * MB]), i)
            return upload(server.port, archives[i])
        if kind == "token":
            return upload(server.port, make_zip(20_000, i), token="wrong")
        if kind == "large":
            return upload(server.port, make_zip(limit + 200_000, i))
        if kind == "notzip":
            return upload(server.port, os.urandom(30_000))
        return cut_upload(server.port, make_zip(500_000, i))

    start = time.monotonic()
    try:
        results = concurrently([lambda i=i, k=k: job(i, k) for i, k in enumerate(kinds)], 8)
    finally:
        sampling.set()
        sampler.join()
    seconds = time.monotonic() - start
    # A body over the limit is refused by its Content-Length before it is read: the client may
    # see the 413 or, still sending, a reset connection. Either way nothing is kept.
    expected = {"good": {200}, "token": {401}, "large": {413, 0}, "notzip": {422}, "cut": {0}}
    wrong = [(k, r) for k, r in zip(kinds, results) if r[0] not in expected[k]]
    tickets = [r[1] for k, r in zip(kinds, results) if k == "good" and r[0] == 200]
    corrupted = sum(1 for i, (k, r) in enumerate(zip(kinds, results))
                    if k == "good" and r[0] == 200 and stored(server.data, r[1]) != archives[i])
    time.sleep(1)  # cut uploads end when the server notices
    zips = [n for n in os.listdir(server.data) if n.endswith(".zip")]
    server.stop()
    counts = {k: kinds.count(k) for k in expected}
    print(f"soak: {total} requests in {seconds:.1f} s: {counts}")
    print(f"soak: unexpected answers {len(wrong)} {wrong[:3]}, tickets {len(tickets)}, "
          f"archives stored {len(zips)}, corrupted {corrupted}, "
          f"leftover temporary files {len(leftovers(server.data))}")
    third = max(len(samples) // 3, 1)
    print(f"soak: server RSS MB (1 s samples, n={len(samples)}): first third median "
          f"{statistics.median(samples[:third]) / 1024:.1f}, last third median "
          f"{statistics.median(samples[-third:]) / 1024:.1f}, max {max(samples) / 1024:.1f}")


def phase_kill():
    data = f"{WORK}/kill"
    server = Server(data)
    archives = [make_zip(10 * MB, 100 + seed) for seed in range(40)]
    answered = []

    def job(archive):
        status, ticket = upload(server.port, archive, timeout=30)
        if status == 200:
            answered.append((ticket, archive))

    threads = [threading.Thread(target=job, args=(a,)) for a in archives]
    for thread in threads:
        thread.start()
        time.sleep(0.05)
    time.sleep(0.5)
    server.process.send_signal(signal.SIGKILL)
    server.process.wait(timeout=10)
    server.log.close()
    for thread in threads:
        thread.join(timeout=60)
    left_after_kill = len(leftovers(data))
    restarted = Server(data)
    try:
        intact = sum(1 for ticket, archive in answered if stored(data, ticket) == archive)
        names = [n for n in os.listdir(data) if n.startswith("QD-")]
        valid = 0
        for name in names:
            path = f"{data}/{name}"
            if name.endswith(".zip"):
                with zipfile.ZipFile(path) as archive:
                    valid += archive.testzip() is None
            else:
                with open(path) as record:
                    valid += isinstance(json.load(record), dict)
        print(f"kill: {len(archives)} uploads started, SIGKILL mid-way: {len(answered)} "
              f"answered with a ticket, {intact} intact after the restart")
        print(f"kill: files under ticket names {len(names)}, complete {valid}; temporary files "
              f"after the kill {left_after_kill}, after the restart {len(leftovers(data))}")
    finally:
        restarted.stop()


def slow_body_child(port, count, addresses, rate, report):
    """Runs in a process of its own (so the timed uploads keep their interpreter): `count` TLS
    connections spread over `addresses` loopback addresses (127.0.1.1 onwards), each sending an
    upload body of 100 MB at `rate` bytes a second, reopened when the server closes it. Writes
    "open reopened refused" to `report` twice a second; stops on SIGTERM or after 15 minutes."""
    import asyncio
    import resource

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    ctx = context()
    stats = {"open": 0, "reopened": 0, "refused": 0}
    piece = rate // 4
    body_head = (b'--B\r\nContent-Disposition: form-data; name="file"; filename="a.zip"\r\n'
                 b"\r\n")
    head = (b"POST /upload HTTP/1.1\r\nHost: h\r\nX-Quorvel-Ingest-Token: " + TOKEN.encode() +
            b"\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
            str(100 * MB).encode() + b"\r\n\r\n" + body_head)

    async def client(index, stop):
        address = f"127.0.1.{1 + index % addresses}"
        for _ in range(100_000):  # reconnections of one client, bounded
            if stop.is_set():
                return
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(
                    "127.0.0.1", port, ssl=ctx, local_addr=(address, 0),
                    server_hostname="127.0.0.1"), 20)
            except (OSError, asyncio.TimeoutError, ssl.SSLError):
                stats["refused"] += 1
                await asyncio.sleep(0.5)
                continue
            stats["open"] += 1
            try:
                writer.write(head)
                while not stop.is_set():
                    writer.write(b"x" * piece)
                    await writer.drain()
                    try:
                        if await asyncio.wait_for(reader.read(4096), 0.25) is not None:
                            break  # an answer or the end: the server is done with it
                    except asyncio.TimeoutError:
                        pass
            except (OSError, ssl.SSLError):
                pass
            finally:
                stats["open"] -= 1
                stats["reopened"] += 1
                writer.close()
            await asyncio.sleep(0.2)

    async def main_loop():
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        loop.add_signal_handler(signal.SIGTERM, stop.set)
        loop.call_later(900, stop.set)
        tasks = []
        for index in range(count):
            tasks.append(asyncio.create_task(client(index, stop)))
            if index % 50 == 49:
                await asyncio.sleep(0.05)  # a burst the listening backlog takes
        while not stop.is_set():
            with open(report + ".new", "w") as out:
                out.write(f"{stats['open']} {stats['reopened']} {stats['refused']}\n")
            os.replace(report + ".new", report)
            try:
                await asyncio.wait_for(stop.wait(), 0.5)
            except asyncio.TimeoutError:
                pass
        await asyncio.wait(tasks, timeout=30)

    asyncio.run(main_loop())


def health(port):
    """(status, seconds) of one GET /health."""
    start = time.monotonic()
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context(), timeout=30)
    try:
        connection.request("GET", "/health")
        status = connection.getresponse().status
    except (OSError, http.client.HTTPException):
        status = 0
    finally:
        connection.close()
    return status, time.monotonic() - start


def phase_slowbody():
    archives = [make_zip(10 * MB, seed) for seed in range(20)]
    server = Server(f"{WORK}/slowbody")
    report = f"{WORK}/slowbody-clients"
    child = None

    def counts():
        try:
            with open(report) as state:
                return [int(n) for n in state.read().split()]
        except (OSError, ValueError):
            return [0, 0, 0]

    try:
        alone = []
        for _ in range(3):
            seconds, results = timed_uploads(server.port, archives)
            alone.append(seconds)
            print(f"slowbody: alone {seconds:.2f} s, identical "
                  f"{check_identical(server.data, archives, results)}/20", flush=True)
        child = subprocess.Popen([sys.executable, __file__, SERVER, WORK, "slowbody-child",
                                  str(server.port), str(SLOW_BODY_CLIENTS),
                                  str(SLOW_BODY_ADDRESSES), str(SLOW_BODY_RATE), report])
        deadline = time.monotonic() + 120
        while counts()[0] < SLOW_BODY_CLIENTS * 0.85 and time.monotonic() < deadline:
            time.sleep(1)
        time.sleep(5)  # past the server's first judgement of their pace
        print(f"slowbody: {SLOW_BODY_CLIENTS} clients from {SLOW_BODY_ADDRESSES} addresses at "
              f"{SLOW_BODY_RATE} B/s: open {counts()[0]}", flush=True)
        loaded, held = [], []
        for _ in range(3):
            before = counts()[0]
            status, seconds_health = health(server.port)
            seconds, results = timed_uploads(server.port, archives)
            after = counts()[0]
            held.append(min(before, after))
            loaded.append(seconds)
            print(f"slowbody: slow connections held {before}..{after}; /health {status} in "
                  f"{seconds_health:.2f} s; 20 uploads {seconds:.2f} s, identical "
                  f"{check_identical(server.data, archives, results)}/20, answers "
                  f"{sorted(set(r[0] for r in results))}, server RSS "
                  f"{server.rss_kb() // 1024} MB", flush=True)
        opened, reopened, refused = counts()
        print(f"slowbody: slow clients' reconnections {reopened}, failed connects {refused}")
        print(f"slowbody: median alone {statistics.median(alone):.2f} s, with slow clients "
              f"{statistics.median(loaded):.2f} s, ratio "
              f"{statistics.median(loaded) / statistics.median(alone):.2f}, held >= {min(held)}")
    finally:
        if child is not None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout=60)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait(timeout=10)
        server.stop()


class Nginx:
    """nginx on loopback with the same certificate, storing each upload's body in a file of its
    own (removed once answered), the same work as ours short of syncing, hashing and checking."""

    def __init__(self):
        self.root = f"{WORK}/nginx"
        os.makedirs(f"{self.root}/body", exist_ok=True)
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        with open(f"{self.root}/nginx.conf", "w") as conf:
            conf.write(f"""
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
user root root;
worker_processes auto;
pid {self.root}/nginx.pid;
error_log {self.root}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  server {{
    listen 127.0.0.1:{self.port} ssl;
    ssl_certificate {CERT};
    ssl_certificate_key {KEY};
    client_max_body_size 64m;
    client_body_temp_path {self.root}/body;
    client_body_in_file_only clean;
    location = /upload {{
      echo_read_request_body;
      echo '{{"ticketId":"nginx"}}';
    }}
  }}
}}
""")
        self.process = subprocess.Popen(
            [NGINX, "-p", self.root, "-c", f"{self.root}/nginx.conf", "-g", "daemon off;"])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)


def nginx_upload(port, archive, source="127.0.0.1"):
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context(), timeout=120,
                                             source_address=(source, 0))
    try:
        connection.request("POST", "/upload", body=multipart(archive), headers={
            "Content-Type": "multipart/form-data; boundary=B"})
        answer = connection.getresponse()
        answer.read()
        return answer.status, "nginx"
    except (OSError, http.client.HTTPException) as error:
        return 0, repr(error)
    finally:
        connection.close()


def cpu_seconds(pid):
    """User and system CPU time of a process and its children (nginx's workers) so far: on a
    shared machine a fairer figure of a receiver's own cost than the wall time."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0.0
    pids = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                pids += [int(child) for child in children.read().split()]
    except OSError:
        pass
    for each in pids:
        try:
            with open(f"/proc/{each}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / ticks
        except (OSError, IndexError, ValueError):
            pass
    return total


def throughput_source(index):
    """The client address of the index-th upload. The clients are spread over a few loopback
    addresses: all 32 from one address is the server's bound per address, and a client that
    connects again the moment it has its answer can find its last connection still counted and
    be refused."""
    return f"127.0.2.{1 + index % THROUGHPUT_ADDRESSES}"


def throughput_round(send, archives, pids):
    """Uploads per second, p50 and p99 seconds, how many were answered 200, and the receivers'
    CPU milliseconds per upload (the processes `pids`, added up)."""
    def timed(index, archive):
        start = time.monotonic()
        status, answer = send(archive, throughput_source(index))
        return status, time.monotonic() - start, answer

    cpu_before = sum(cpu_seconds(pid) for pid in pids)
    start = time.monotonic()
    results = concurrently([lambda i=i, a=a: timed(i, a) for i, a in enumerate(archives)],
                           THROUGHPUT_CLIENTS)
    seconds = time.monotonic() - start
    cpu_ms = (sum(cpu_seconds(pid) for pid in pids) - cpu_before) * 1000 / len(archives)
    latencies = sorted(latency for _, latency, _ in results)
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    # An upload not answered 200 is a fault to explain, not noise: its answer is shown.
    for status, _, answer in [result for result in results if result[0] != 200][:3]:
        print(f"throughput: answered {status}: {str(answer)[:200]}", flush=True)
    return (len(archives) / seconds, statistics.median(latencies), p99,
            sum(1 for status, _, _ in results if status == 200), cpu_ms)


def phase_throughput():
    """THROUGHPUT_UPLOADS 10 MB uploads by THROUGHPUT_CLIENTS clients at once, in turns to this
    server, the baseline build when given, and nginx, THROUGHPUT_ROUNDS rounds each."""
    distinct = [make_zip(10 * MB, seed) for seed in range(THROUGHPUT_CLIENTS)]
    archives = [distinct[i % len(distinct)] for i in range(THROUGHPUT_UPLOADS)]
    receivers = [("ours", SERVER)] + ([("baseline", BASELINE_SERVER)] if BASELINE_SERVER else [])
    figures = {name: [] for name, _ in receivers}
    figures["nginx"] = []
    print(f"throughput: load average before {os.getloadavg()}", flush=True)
    def ours_or_baseline(name, binary):
        server = Server(f"{WORK}/throughput-{name}", binary=binary)
        try:
            figures_of_round = throughput_round(
                lambda a, source: upload(server.port, a, source=source), archives,
                [server.process.pid])
            for entry in os.listdir(server.data):
                if entry.startswith("QD-"):
                    os.remove(f"{server.data}/{entry}")
        finally:
            server.stop()
        return figures_of_round

    def nginx_round(_name, _binary):
        nginx = Nginx()
        try:
            return throughput_round(lambda a, source: nginx_upload(nginx.port, a, source),
                                    archives, [nginx.process.pid])
        finally:
            nginx.stop()

    turns = [(name, binary, ours_or_baseline) for name, binary in receivers]
    turns.append(("nginx", NGINX, nginx_round))
    for round_number in range(THROUGHPUT_ROUNDS):
        # Each receiver goes first in turn: what the one before leaves (dirty pages, a warm
        # cache) falls on every one alike.
        shift = round_number % len(turns)
        for name, binary, run in turns[shift:] + turns[:shift]:
            rate, p50, p99, ok, cpu = run(name, binary)
            figures[name].append((rate, p50, p99, cpu))
            print(f"throughput: round {round_number + 1} {name}: {rate:.2f} uploads/s, p50 "
                  f"{p50:.2f} s, p99 {p99:.2f} s, CPU {cpu:.0f} ms/upload, {ok}/{len(archives)} "
                  f"answered 200, load {os.getloadavg()[0]:.1f}", flush=True)
    medians = {name: [statistics.median(values[i] for values in rounds) for i in range(4)]
               for name, rounds in figures.items()}
    for name, (rate, p50, p99, cpu) in medians.items():
        print(f"throughput: median {name}: {rate:.2f} uploads/s ({rate / medians['nginx'][0]:.2f}x "
              f"nginx), p50 {p50:.2f} s, p99 {p99:.2f} s, CPU {cpu:.0f} ms/upload")
    print(f"throughput: load average after {os.getloadavg()}")


def phase_scaleout():
    """THROUGHPUT_UPLOADS 10 MB uploads by THROUGHPUT_CLIENTS clients at once, THROUGHPUT_ROUNDS
    rounds, in turns to one instance on the local disk and to SCALE_OUT_INSTANCES (2) instances
    behind HAProxy that keep everything in one PostgreSQL and one S3 store (Swift)."""
    import load_engines
    instances = int(os.environ.get("SCALE_OUT_INSTANCES", "2"))
    distinct = [make_zip(10 * MB, seed) for seed in range(THROUGHPUT_CLIENTS)]
    archives = [distinct[i % len(distinct)] for i in range(THROUGHPUT_UPLOADS)]
    postgres = load_engines.Postgres()
    swift = load_engines.Swift(f"{WORK}/swift")
    engines = [postgres.process.pid, swift.process.pid]
    figures = {"one instance, local disk": [], f"{instances} instances, shared": []}
    try:
        def local_round(number):
            server = Server(f"{WORK}/scaleout-local-{number}")
            try:
                return throughput_round(lambda a, source: upload(server.port, a, source=source),
                                        archives, [server.process.pid]), 0.0
            finally:
                server.stop()
                shutil.rmtree(server.data, ignore_errors=True)

        def shared_round(number):
            servers = [Server(f"{WORK}/scaleout-shared-{number}-{i}", "--database", postgres.url,
                              *swift.options(f"round{number}"), env=swift.environment())
                       for i in range(instances)]
            balancer = load_engines.Haproxy(f"{WORK}/haproxy-{number}",
                                            [server.port for server in servers])
            try:
                engines_before = sum(cpu_seconds(pid) for pid in engines)
                result = throughput_round(
                    lambda a, source: upload(balancer.port, a, source=source), archives,
                    [server.process.pid for server in servers])
                engine_ms = ((sum(cpu_seconds(pid) for pid in engines) - engines_before) * 1000 /
                             len(archives))
                return result, engine_ms
            finally:
                balancer.stop()
                for server in servers:
                    server.stop()
                    shutil.rmtree(server.data, ignore_errors=True)

        turns = list(zip(figures.keys(), [local_round, shared_round]))
        print(f"scaleout: load average before {os.getloadavg()}", flush=True)
        for number in range(THROUGHPUT_ROUNDS):
            shift = number % len(turns)
            for name, run in turns[shift:] + turns[:shift]:
                (rate, p50, p99, ok, cpu), engine_ms = run(number)
                figures[name].append((rate, p50, p99, cpu, engine_ms))
                print(f"scaleout: round {number + 1} {name}: {rate:.2f} uploads/s, p50 {p50:.2f} s,"
                      f" p99 {p99:.2f} s, CPU {cpu:.0f} ms/upload (engines {engine_ms:.0f}), "
                      f"{ok}/{len(archives)} answered 200, load {os.getloadavg()[0]:.1f}",
                      flush=True)
        for name, rounds in figures.items():
            rate, p50, p99, cpu, engine_ms = [statistics.median(r[i] for r in rounds)
                                              for i in range(5)]
            print(f"scaleout: median {name}: {rate:.2f} uploads/s, p50 {p50:.2f} s, p99 "
                  f"{p99:.2f} s, CPU {cpu:.0f} ms/upload, engines {engine_ms:.0f} ms/upload")
        print(f"scaleout: load average after {os.getloadavg()}")
    finally:
        swift.stop()
        postgres.stop()


def main():
    if PHASES and PHASES[0] == "slowbody-child":
        port, count, addresses, rate, report = PHASES[1:6]
        slow_body_child(int(port), int(count), int(addresses), int(rate), report)
        return
    for phase in PHASES:
        {"slow": phase_slow, "slowbody": phase_slowbody, "soak": phase_soak,
         "kill": phase_kill, "throughput": phase_throughput, "scaleout": phase_scaleout}[phase]()


main()
