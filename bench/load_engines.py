"""The engines a server that outgrew one machine runs on, started on loopback for a benchmark:
a private PostgreSQL 15 cluster, OpenStack Swift with its S3 middleware (the tests' launcher),
and HAProxy in front of several instances. Each is stopped by its stop(), every wait bounded."""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
SWIFT_LAUNCHER = os.path.join(os.path.dirname(__file__), "..", "tests", "support", "object_store",
                              "swift_s3_server.py")
SWIFT_BUCKET = "quorvel-bench"
SWIFT_ACCESS_KEY = "bench:quorvel"
SWIFT_SECRET_KEY = "bench-secret-key-0123456789"
START_SECONDS = 60


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def wait_until(ready, what, seconds=START_SECONDS):
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() > deadline:
            raise SystemExit(f"{what} did not come up within {seconds} s")
        time.sleep(0.1)


def stop_process(process, seconds=30):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


class Postgres:
    """initdb in `folder` and a server on a free port of 127.0.0.1, trusting its one user on
    loopback; as root, run as `nobody`, since initdb refuses root. Synchronous commit stays on:
    the figure is of a database that keeps what it acknowledges."""

    USER = "quorvel_bench"

    def __init__(self):
        # A folder of its own in the temporary folder, which `nobody` may enter (the
        # benchmark's own work folder is private to its user).
        folder = tempfile.mkdtemp(prefix="quorvel-bench-pg-")
        self.folder = folder
        self.as_nobody = os.geteuid() == 0
        if self.as_nobody:
            nobody = pwd.getpwnam("nobody")
            os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        data = f"{folder}/data"
        self._run([f"{PG_BIN}/initdb", "-D", data, "-U", self.USER, "--auth=trust", "--no-sync",
                   "--encoding=UTF8", "--locale=C.UTF-8"], f"{folder}/initdb.log")
        self.port = free_port()
        self.process = self._spawn(
            [f"{PG_BIN}/postgres", "-D", data, "-p", str(self.port), "-k", folder,
             "-c", "listen_addresses=127.0.0.1", "-c", "max_connections=100",
             "-c", "shared_buffers=128MB"], f"{folder}/server.log")
        wait_until(self._accepts, "PostgreSQL")
        self.url = f"postgresql://{self.USER}@127.0.0.1:{self.port}/postgres"

    def _preexec(self):
        if self.as_nobody:
            nobody = pwd.getpwnam("nobody")
            return lambda: (os.setgroups([]), os.setgid(nobody.pw_gid), os.setuid(nobody.pw_uid))
        return None

    def _run(self, args, log):
        with open(log, "w") as out:
            subprocess.run(args, stdout=out, stderr=out, check=True, timeout=120,
                           preexec_fn=self._preexec())

    def _spawn(self, args, log):
        out = open(log, "w")
        return subprocess.Popen(args, stdout=out, stderr=out, preexec_fn=self._preexec())

    def _accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return subprocess.run([f"{PG_BIN}/pg_isready", "-h", "127.0.0.1", "-p",
                                   str(self.port)], capture_output=True, timeout=10).returncode == 0
        except OSError:
            return False

    def stop(self):
        stop_process(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)


class Swift:
    """The tests' one-process Swift with s3api, its bucket made, at http://127.0.0.1:port."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.process = subprocess.Popen(
            ["/usr/bin/python3", SWIFT_LAUNCHER, folder, SWIFT_BUCKET, SWIFT_ACCESS_KEY,
             SWIFT_SECRET_KEY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(f"{folder}/swift.log", "w"), text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "ready":
            stop_process(self.process)
            raise SystemExit("Swift did not start (see swift.log)")
        self.endpoint = f"http://127.0.0.1:{line[1]}"

    def environment(self):
        return {"AWS_ACCESS_KEY_ID": SWIFT_ACCESS_KEY, "AWS_SECRET_ACCESS_KEY": SWIFT_SECRET_KEY,
                "AWS_REGION": "us-east-1"}

    def options(self, prefix):
        return ["--store", f"s3://{SWIFT_BUCKET}/{prefix}", "--s3-endpoint", self.endpoint]

    def stop(self):
        stop_process(self.process)


class Haproxy:
    """HAProxy in TCP mode before the instances' TLS ports, round robin, each checked by
    GET /health over TLS, as the tests run it."""

    def __init__(self, folder, ports):
        os.makedirs(folder, exist_ok=True)
        self.port = free_port()
        servers = "".join(f"  server instance{i} 127.0.0.1:{port} check check-ssl verify none "
                          f"inter 500ms fall 2 rise 1\n" for i, port in enumerate(ports))
        with open(f"{folder}/haproxy.cfg", "w") as conf:
            conf.write(f"""global
  maxconn 2048
defaults
  mode tcp
  timeout connect 2s
  timeout client 300s
  timeout server 300s
  retries 2
  option redispatch
frontend uploads
  bind 127.0.0.1:{self.port}
  default_backend instances
backend instances
  balance roundrobin
  option httpchk
  http-check send meth GET uri /health
  http-check expect status 200
{servers}""")
        self.process = subprocess.Popen(["/usr/sbin/haproxy", "-db", "-f", f"{folder}/haproxy.cfg"],
                                        stdout=open(f"{folder}/haproxy.log", "w"),
                                        stderr=subprocess.STDOUT)

        def accepts():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(accepts, "HAProxy")
        # The first health checks have passed once every instance has had its interval.
        time.sleep(1.5)

    def stop(self):
        stop_process(self.process)


if __name__ == "__main__":
    # `load_engines.py postgres`: a private cluster for a shell script; prints its URL, and stops
    # when its standard input closes (the script's end, however it ends).
    import sys
    if sys.argv[1:] != ["postgres"]:
        raise SystemExit("usage: load_engines.py postgres")
    cluster = Postgres()
    try:
        print(cluster.url, flush=True)
        sys.stdin.read()
    finally:
        cluster.stop()
