"""A hostile session stalls nobody: beside each, an honest exchange takes at most a second more
than on an idle server; and a player who vanishes in the middle of a transfer leaves the server
at rest and answering."""

import socket
import statistics
import struct
import threading
import time
import unittest

from score_peer import LIST, ScoreServer, timed

HONEST_MARGIN = 1.0


def port_command(sock):
    address, port = sock.getsockname()
    return "PORT " + ",".join(address.split(".") + [str(port // 256), str(port % 256)])


class Hostile:
    """A session from `source` on a raw control connection, running `steps` on a thread."""

    def __init__(self, server, source):
        self.server, self.source = server, source
        self.stopped = threading.Event()
        self.outcome = "running"
        self.sockets = []

    def connect(self):
        control = socket.create_connection(("127.0.0.1", self.server.port), 10, (self.source, 0))
        self.sockets.append(control)
        self.replies = control.makefile("rb")
        self.replies.readline()
        return control

    def command(self, control, text, wait=True):
        control.sendall(text.encode() + b"\r\n")
        return self.replies.readline().decode().strip() if wait else None

    def login(self):
        control = self.connect()
        self.command(control, "USER zimbril")
        self.command(control, "PASS qzuv")
        return control

    def listener(self, backlog=1):
        listener = socket.socket()
        listener.bind((self.source, 0))
        listener.listen(backlog)
        self.sockets.append(listener)
        return listener

    def run(self, steps):
        self.thread = threading.Thread(target=self.guarded, args=(steps,), daemon=True)
        self.thread.start()

    def guarded(self, steps):
        try:
            steps(self)
        except OSError as error:
            self.outcome = f"ended: {error}"

    def stop(self):
        self.stopped.set()
        self.thread.join(10)
        for sock in self.sockets:
            sock.close()


def trickling_append(hostile):
    control = hostile.login()
    listener = hostile.listener()
    hostile.command(control, port_command(listener))
    hostile.command(control, f"APPE {LIST}")
    data, _ = listener.accept()
    hostile.sockets.append(data)
    while not hostile.stopped.wait(2):
        data.sendall(b"9")
        if hostile.stopped.is_set():
            break
    hostile.outcome = "trickled until stopped"


def port_to_a_dropping_port_then_append(hostile):
    control = hostile.login()
    # A listener whose queue is full: the kernel drops every further connection attempt.
    listener = hostile.listener(backlog=0)
    for blocking in (True, False):
        filler = socket.socket()
        filler.setblocking(blocking)
        filler.connect_ex(listener.getsockname())
        hostile.sockets.append(filler)
    hostile.command(control, port_command(listener), wait=False)
    hostile.command(control, f"APPE {LIST}", wait=False)
    control.settimeout(0.5)
    replies = b""
    while not hostile.stopped.is_set():
        try:
            replies += control.recv(1000)
        except TimeoutError:
            pass
    hostile.outcome = "replies while it ran: " + replies.decode().strip().replace("\r\n", " | ")


def slow_download(hostile):
    control = hostile.login()
    listener = hostile.listener()
    hostile.command(control, port_command(listener))
    hostile.command(control, f"RETR {LIST}")
    data, _ = listener.accept()
    hostile.sockets.append(data)
    data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    received = 0
    while not hostile.stopped.wait(0.1):
        received += len(data.recv(1024))
    hostile.outcome = f"read {received} bytes slowly"


def noop_sessions(hostile):
    controls = []
    for n in range(50):
        hostile.source = f"127.0.1.{n + 1}"
        controls.append(hostile.login())
    while not hostile.stopped.wait(0.5):
        for control in controls:
            control.sendall(b"NOOP\r\n")
    hostile.outcome = "50 sessions sent NOOP every 0.5 s"


ROWS = [
    ("an APPE trickling one byte every 2 s", trickling_append, b""),
    ("PORT to a port that drops connections, then APPE", port_to_a_dropping_port_then_append, b""),
    ("a slow RETR of an 8 MB list", slow_download, b"1 filler line of the list\r\n" * 310_000),
    ("50 sessions that only send NOOP", noop_sessions, b""),
]


class HostileSessions(unittest.TestCase):
    def test_an_honest_exchange_beside_a_hostile_session_takes_at_most_a_second_more(self):
        for name, steps, list_bytes in ROWS:
            # A budget that holds the 8 MB list as it is.
            with self.subTest(name), ScoreServer("--budget", str(16 << 20)) as server:
                server.write_list(list_bytes)
                line = iter(b"%d honest\r\n" % n for n in range(100))
                idle = statistics.median(timed(lambda: server.exchange(next(line)))
                                         for _ in range(3))
                hostile = Hostile(server, "127.0.0.2")
                hostile.run(steps)
                time.sleep(1)
                try:
                    beside = [timed(lambda: server.exchange(next(line))) for _ in range(3)]
                finally:
                    hostile.stop()
                print(f"{name}: honest exchange {idle:.3f} s idle, at most {max(beside):.3f} s "
                      f"beside it; the hostile session: {hostile.outcome}")
                self.assertLessEqual(max(beside), idle + HONEST_MARGIN)
                self.assertEqual(server.list().count(b"honest"), 6)


class VanishingPlayers(unittest.TestCase):
    def test_players_vanishing_mid_transfer_leave_the_server_at_rest_and_answering(self):
        with ScoreServer() as server:
            server.write_list(b"1 filler line of the list\r\n" * 30_000)

            unanswered = []

            def vanish(command, source):
                try:
                    leave_mid_transfer(command, source)
                except OSError as error:
                    unanswered.append(f"{source} {command}: {error}")

            def leave_mid_transfer(command, source):
                hostile = Hostile(server, source)
                control = hostile.login()
                listener = hostile.listener()
                hostile.command(control, port_command(listener))
                hostile.command(control, command)
                data, _ = listener.accept()
                if command.startswith("APPE"):
                    data.sendall(b"5 gone")
                # Both connections reset at once, the data one first.
                for sock in (data, control):
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    sock.close()
                listener.close()

            for wave in range(3):
                threads = [threading.Thread(target=vanish, args=(command, f"127.0.2.{n + 1}"))
                           for n in range(60) for command in (f"APPE {LIST}", f"RETR {LIST}")]
                for thread in threads:
                    thread.start()
                for n in range(5):
                    server.exchange(b"%d beside\r\n" % n)
                for thread in threads:
                    thread.join(20)
            # Every session was served until its player left.
            self.assertEqual(unanswered, [], "\n".join(
                line for line in server.log().splitlines()
                if any(f'"{failure.split()[0]}:' in line for failure in unanswered)))
            time.sleep(0.5)
            before = server.processor_seconds()
            time.sleep(2)
            self.assertLess(server.processor_seconds() - before, 0.2, "the server keeps working")
            reply, listed = server.exchange(b"7 after\r\n")
            self.assertTrue(reply.startswith("226"))
            self.assertTrue(listed.endswith(b"7 after\r\n"))


if __name__ == "__main__":
    unittest.main()
