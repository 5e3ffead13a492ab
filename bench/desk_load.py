"""Load driver for bench/desk-load: signs in to the desk, then times each kind of page.

Every loop is bounded by a count, every request by a timeout; the server is the caller's.
"""

import http.client
import os
import random
import re
import ssl
import statistics
import sys
import threading
import time
import urllib.parse

PORT, CERT, ACCOUNT, DATA, SERVER_PID = sys.argv[1:6]
PASSWORD = os.environ["DESK_PASSWORD"]
REQUESTS = int(os.environ.get("DESK_REQUESTS", "400"))
WARMUP = int(os.environ.get("DESK_WARMUP", "20"))
CLIENTS = int(os.environ.get("DESK_CLIENTS", "4"))
EXPECT_TOTAL = os.environ.get("DESK_EXPECT_TOTAL", "")
SIGN_IN = os.environ.get("DESK_SIGN_IN", "")
# The generator's notes draw on these words, so each is in most tickets: a search's worst case.
WORDS = ["crackling", "dropout", "latency", "session", "preset", "window"]
TIMEOUT = 60


def context():
    ctx = ssl.create_default_context(cafile=CERT)
    ctx.check_hostname = False
    return ctx


CONTEXT = context()


def request(method, target, cookie="", body=None):
    """(status, headers, body text) of one request on a new connection, as the desk closes
    each after its answer."""
    connection = http.client.HTTPSConnection("127.0.0.1", int(PORT), context=CONTEXT,
                                             timeout=TIMEOUT)
    headers = {"Cookie": cookie} if cookie else {}
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    try:
        connection.request(method, target, body=body, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.getheaders(), answer.read().decode(errors="replace")
    finally:
        connection.close()


def cookie_set(headers, name):
    for key, value in headers:
        if key.lower() == "set-cookie" and value.startswith(name + "="):
            return value.split(";", 1)[0]
    return ""


def sign_in():
    """The session cookie; the form's path and its name field follow the desk's version."""
    forms = [(SIGN_IN, "user"), (SIGN_IN, "name")] if SIGN_IN else [("/login", "user"),
                                                                     ("/sign-in", "name")]
    for path, field in forms:
        status, headers, page = request("GET", path)
        if status != 200:
            continue
        csrf = re.search(r'name="csrf" value="([0-9a-f]*)"', page)
        if not csrf:
            sys.exit(f"desk-load: no csrf field on {path}")
        # The form's own name field wins over the guess.
        named = re.search(r'name="(user|name)"', page)
        body = urllib.parse.urlencode({named.group(1) if named else field: ACCOUNT,
                                       "password": PASSWORD, "csrf": csrf.group(1)})
        status, headers, _ = request("POST", path, cookie_set(headers, "qd_sign_in"), body)
        session = cookie_set(headers, "qd_session")
        if status == 303 and session:
            return session
        sys.exit(f"desk-load: signing in at {path} answered {status}")
    sys.exit("desk-load: no sign-in form at /login or /sign-in")


def ticket_ids():
    return sorted(name[:-4] for name in os.listdir(DATA)
                  if name.startswith("QD-") and name.endswith(".zip"))


def listed_total(page):
    found = re.search(r'id="ticket-count">(\d+) tickets', page)
    return int(found.group(1)) if found else -1


def check_list(page):
    return listed_total(page) >= 0


def kinds(ids, chooser):
    """Each kind: (name, the next target, the check of its answer)."""
    def ticket_target():
        return "/tickets/" + chooser.choice(ids)

    def search_target():
        return "/tickets?q=" + chooser.choice(WORDS)

    return [
        ("list", lambda: "/tickets", check_list),
        ("filter", lambda: "/tickets?macos=14.4&verdict=quorvel-crashed", check_list),
        ("search", search_target, check_list),
        ("ticket", ticket_target, None),
    ]


def timed(target, cookie, check):
    """Seconds from connecting to the last byte of the answer, or an error line."""
    start = time.perf_counter()
    try:
        status, _, page = request("GET", target, cookie)
    except (OSError, http.client.HTTPException) as error:
        return None, f"{target}: {error!r}"
    took = time.perf_counter() - start
    if status != 200:
        return None, f"{target}: answered {status}"
    if check is None and target.rsplit("/", 1)[1] not in page:
        return None, f"{target}: the page does not name its ticket"
    if check is not None and not check(page):
        return None, f"{target}: no ticket count on the page"
    return took, ""


def run_kind(targets, cookie, check, clients):
    """The times of every target, fetched by `clients` threads at once, and the errors."""
    times, errors = [], []
    lock = threading.Lock()
    pending = iter(targets)

    def work():
        for _ in range(len(targets)):
            with lock:
                target = next(pending, None)
            if target is None:
                return
            took, error = timed(target, cookie, check)
            with lock:
                if error:
                    errors.append(error)
                else:
                    times.append(took)

    threads = [threading.Thread(target=work) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return times, errors


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(share * len(ordered))) - 1))]


def server_cpu_seconds():
    with open(f"/proc/{SERVER_PID}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def smoke(cookie):
    status, _, page = request("GET", "/tickets", cookie)
    total = listed_total(page)
    if status != 200 or total != int(EXPECT_TOTAL):
        sys.exit(f"desk-load: the list answered {status} counting {total} tickets, "
                 f"not {EXPECT_TOTAL}")
    failures = []
    for name, target, check in kinds(ticket_ids(), random.Random(1)):
        _, error = timed(target(), cookie, check)
        if error:
            failures.append(f"{name}: {error}")
    if failures:
        sys.exit("desk-load: " + "; ".join(failures))
    print(f"desk-load: the desk lists {total} tickets and answers each kind of page")


def wait_until_idle(bound=180, quiet=0.05):
    """Waits, at most `bound` seconds, until the server spends less than `quiet` of a core: what
    it does once after starting (the catch-up, the scan for tickets waiting for symbols) is not
    the desk's answer time. Returns the seconds waited."""
    start = time.monotonic()
    before = server_cpu_seconds()
    while time.monotonic() - start < bound:
        time.sleep(1)
        now = server_cpu_seconds()
        if now - before < quiet:
            break
        before = now
    return time.monotonic() - start


def main():
    cookie = sign_in()
    if EXPECT_TOTAL:
        smoke(cookie)
        return
    print(f"the server settled after {wait_until_idle():.0f} s")
    ids = ticket_ids()
    chooser = random.Random(20260508)
    print(f"{len(ids)} tickets; {REQUESTS} requests of each kind from {CLIENTS} clients "
          f"after {WARMUP} untimed; load average {os.getloadavg()[0]:.1f}")
    print(f"{'kind':8} {'median':>9} {'p99':>9} {'max':>9} {'server CPU':>11}")
    failed = False
    for name, target, check in kinds(ids, chooser):
        run_kind([target() for _ in range(WARMUP)], cookie, check, CLIENTS)
        targets = [target() for _ in range(REQUESTS)]
        cpu = server_cpu_seconds()
        times, errors = run_kind(targets, cookie, check, CLIENTS)
        cpu = server_cpu_seconds() - cpu
        if errors:
            failed = True
            print(f"{name}: {len(errors)} failed, first: {errors[0]}")
        if times:
            ms = [t * 1000 for t in times]
            print(f"{name:8} {statistics.median(ms):7.1f}ms {percentile(ms, 0.99):7.1f}ms "
                  f"{max(ms):7.1f}ms {cpu * 1000 / len(times):8.1f}ms/request")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
