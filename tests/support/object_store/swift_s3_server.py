#!/usr/bin/python3
"""Runs a one-node OpenStack Swift with its S3 middleware on 127.0.0.1 for the object store's
tests: rings and configuration in FOLDER, the proxy, account, container and object servers in
this one process, one bucket made. Prints "ready PORT" once the bucket exists, then waits for SIGTERM
(or its standard input closing).

Usage: swift_s3_server.py FOLDER BUCKET ACCESS_KEY SECRET_KEY
The access key is "account:user" as Swift's tempauth names its users.
"""
import getpass
import os
import select
import signal
import socket
import sys
import time
import urllib.error
import urllib.request

import eventlet

eventlet.monkey_patch()

import eventlet.wsgi  # noqa: E402 (after the patching, as Swift's own servers do)
from swift.common.wsgi import loadapp  # noqa: E402

START_SECONDS = 30



def build_rings(folder, ports):
    from swift.common.ring import RingBuilder

    for kind in ("account", "container", "object"):
        builder = RingBuilder(4, 1, 1)
        builder.add_dev({"id": 0, "region": 1, "zone": 1, "ip": "127.0.0.1",
                         "port": ports[kind], "device": "disk", "weight": 1.0})
        builder.rebalance()
        builder.get_ring().save(os.path.join(folder, kind + ".ring.gz"))


# The servers' log lines go to this socket's port, which nobody reads: Swift logs to syslog by
# default, and a test's requests do not belong in the machine's journal.
LOG_SINK = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
LOG_SINK.bind(("127.0.0.1", 0))


def common(folder, port):
    return (f"[DEFAULT]\nbind_ip = 127.0.0.1\nbind_port = {port}\nworkers = 0\n"
            f"swift_dir = {folder}\ndevices = {folder}/devices\nmount_check = false\n"
            f"user = {getpass.getuser()}\nlog_level = WARNING\n"
            f"log_udp_host = 127.0.0.1\nlog_udp_port = {LOG_SINK.getsockname()[1]}\n")


def write_configs(folder, ports, access_key, secret_key):
    account, user = access_key.split(":", 1)
    for kind in ("account", "container", "object"):
        with open(os.path.join(folder, kind + "-server.conf"), "w") as conf:
            conf.write(common(folder, ports[kind]))
            conf.write(f"[pipeline:main]\npipeline = {kind}-server\n"
                       f"[app:{kind}-server]\nuse = egg:swift#{kind}\n")
    with open(os.path.join(folder, "proxy-server.conf"), "w") as conf:
        conf.write(common(folder, ports["proxy"]))
        conf.write(
            "[pipeline:main]\n"
            "pipeline = catch_errors gatekeeper healthcheck proxy-logging cache listing_formats "
            "s3api tempauth copy slo dlo proxy-logging proxy-server\n"
            "[app:proxy-server]\nuse = egg:swift#proxy\naccount_autocreate = true\n"
            "[filter:s3api]\nuse = egg:swift#s3api\nlocation = us-east-1\n"
            f"[filter:tempauth]\nuse = egg:swift#tempauth\n"
            f"user_{account}_{user} = {secret_key} .admin\n"
            "[filter:cache]\npaste.filter_factory = swift_memory_cache:filter_factory\n"
            "[filter:catch_errors]\nuse = egg:swift#catch_errors\n"
            "[filter:gatekeeper]\nuse = egg:swift#gatekeeper\n"
            "[filter:healthcheck]\nuse = egg:swift#healthcheck\n"
            "[filter:proxy-logging]\nuse = egg:swift#proxy_logging\n"
            "[filter:listing_formats]\nuse = egg:swift#listing_formats\n"
            "[filter:copy]\nuse = egg:swift#copy\n"
            "[filter:slo]\nuse = egg:swift#slo\n"
            "[filter:dlo]\nuse = egg:swift#dlo\n")


def request(url, method="GET", headers=None):
    with urllib.request.urlopen(urllib.request.Request(url, method=method, headers=headers or {}),
                                timeout=5) as answer:
        return answer.status, answer.headers


def make_bucket(port, bucket, access_key, secret_key):
    """Through Swift's own API, so that the S3 path under test is not used to set itself up."""
    deadline = time.monotonic() + START_SECONDS
    while True:
        try:
            _, headers = request(f"http://127.0.0.1:{port}/auth/v1.0",
                                 headers={"X-Auth-User": access_key, "X-Auth-Key": secret_key})
            status, _ = request(headers["X-Storage-Url"] + "/" + bucket, method="PUT",
                                headers={"X-Auth-Token": headers["X-Auth-Token"]})
            if status in (201, 202):
                return
        except (urllib.error.URLError, OSError, KeyError):
            pass
        if time.monotonic() > deadline:
            raise SystemExit("the Swift servers did not come up in time")
        time.sleep(0.2)


def main():
    folder, bucket, access_key, secret_key = sys.argv[1:5]
    os.makedirs(os.path.join(folder, "devices", "disk"), exist_ok=True)
    # The four servers share this one process as green threads: one interpreter loads Swift
    # once, where four processes would each take seconds on a busy machine.
    listeners = {kind: eventlet.listen(("127.0.0.1", 0))
                 for kind in ("proxy", "account", "container", "object")}
    ports = {kind: listener.getsockname()[1] for kind, listener in listeners.items()}
    build_rings(folder, ports)
    write_configs(folder, ports, access_key, secret_key)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    with open(os.path.join(folder, "requests.log"), "w") as log:
        for kind, listener in listeners.items():
            app = loadapp(os.path.join(folder, kind + "-server.conf"))
            eventlet.spawn(eventlet.wsgi.server, listener, app, log=log)
        make_bucket(ports["proxy"], bucket, access_key, secret_key)
        print(f"ready {ports['proxy']}", flush=True)
        # Stopped by SIGTERM, or by the harness's end of its pipe when it died without one.
        while not stopping:
            readable, _, _ = select.select([sys.stdin], [], [], 0.2)
            if readable and not os.read(sys.stdin.fileno(), 4096):
                break


if __name__ == "__main__":
    main()
