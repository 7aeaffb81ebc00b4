"""The score server as a test peer: scripts/score-server on 127.0.0.1 at a free port with a list
folder of its own, and the clients the tests use against it (Python's ftplib, raw sockets)."""

import ftplib
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

SCRIPT = os.environ.get("ZIMBRIL_SCORE_SERVER_SCRIPT") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "score-server")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(SCRIPT)), "..", "server"))

# Debian's Python, which has pyftpdlib.
PYTHON = "/usr/bin/python3"
USER, PASSWORD = "zimbril", "qzuv"
LIST = "zimbril.tmp"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ScoreServer:
    """Started by `with ScoreServer(options) as server:`; stopped and its folder removed after."""

    def __init__(self, *options, root=None):
        self.options = list(options)
        self.folder = tempfile.TemporaryDirectory(prefix="zimbril-score-test-")
        self.root = root or os.path.join(self.folder.name, "list")
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()
        self.folder.cleanup()

    def start(self):
        for _ in range(4):
            self.port = free_port()
            self.log_path = os.path.join(self.folder.name, "server.log")
            with open(self.log_path, "wb") as log:
                self.process = subprocess.Popen(
                    [PYTHON, "-I", SCRIPT, "--port", str(self.port), "--root", self.root,
                     "--user", USER, "--password", PASSWORD] + self.options,
                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                if f"listening on 127.0.0.1:{self.port}" in self.log():
                    return
                time.sleep(0.02)
            self.stop()
            if "in use" not in self.log():
                break
        raise RuntimeError("the score server did not start:\n" + self.log())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def log(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    @property
    def list_path(self):
        return os.path.join(self.root, LIST)

    def list(self):
        with open(self.list_path, "rb") as file:
            return file.read()

    def write_list(self, data):
        os.makedirs(self.root, exist_ok=True)
        with open(self.list_path, "wb") as file:
            file.write(data)

    def processor_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def login(self, source="127.0.0.1", passive=False, timeout=10):
        ftp = ftplib.FTP(timeout=timeout, source_address=(source, 0))
        ftp.connect("127.0.0.1", self.port)
        ftp.login(USER, PASSWORD)
        ftp.set_pasv(passive)
        return ftp

    def exchange(self, line, passive=False, source="127.0.0.1"):
        """The game's exchange by ftplib: log in, APPE of `line`, RETR of the list, QUIT.
        Returns the APPE's reply and the list."""
        with self.login(source, passive) as ftp:
            reply = ftp.storbinary(f"APPE {LIST}", BytesReader(line))
            received = bytearray()
            ftp.retrbinary(f"RETR {LIST}", received.extend)
            ftp.quit()
        return reply, bytes(received)


class BytesReader:
    def __init__(self, data):
        self.data = data

    def read(self, size):
        chunk, self.data = self.data[:size], self.data[size:]
        return chunk


def timed(action):
    started = time.monotonic()
    action()
    return time.monotonic() - started
