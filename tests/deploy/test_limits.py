"""No session lives for ever, and no address takes every slot."""

import ftplib
import socket
import time
import unittest

from score_peer import PASSWORD, USER, ScoreServer


def greeting(server, source="127.0.0.1"):
    """A new control connection's first reply."""
    connection = socket.create_connection(("127.0.0.1", server.port), 5, (source, 0))
    return connection, connection.makefile("rb").readline().decode()


def closed_within(connection, seconds):
    """The last reply before the server closed `connection`, or None if it stayed open."""
    connection.settimeout(seconds)
    last = None
    try:
        for line in connection.makefile("rb"):
            last = line.decode().strip()
    except TimeoutError:
        return None
    return last or "(closed)"


class SessionLimits(unittest.TestCase):
    def test_deadlines_end_sessions(self):
        with ScoreServer("--login-seconds", "1", "--idle-seconds", "1.5",
                         "--session-seconds", "2.5") as server:
            with self.subTest("no login"):
                connection, _ = greeting(server)
                self.assertRegex(closed_within(connection, 3), "^421 No login within 1")
            with self.subTest("idle"):
                ftp = server.login()
                time.sleep(2)
                with self.assertRaises((EOFError, ConnectionError, ftplib.error_temp)):
                    ftp.voidcmd("NOOP")
            with self.subTest("NOOP does not keep a session for ever"):
                ftp = server.login()
                started = time.monotonic()
                with self.assertRaises((EOFError, ConnectionError, ftplib.error_temp)):
                    while time.monotonic() - started < 5:
                        ftp.voidcmd("NOOP")
                        time.sleep(0.3)
                self.assertLess(time.monotonic() - started, 3.5)

    def test_one_address_gets_its_share_of_sessions_and_of_new_ones(self):
        with ScoreServer("--max-per-address", "3", "--connections-per-minute", "5") as server:
            held = [greeting(server, "127.0.3.1") for _ in range(3)]
            connection, reply = greeting(server, "127.0.3.1")
            self.assertTrue(reply.startswith("421"), reply)
            self.assertTrue(greeting(server, "127.0.3.2")[1].startswith("220"))
            for connection, _ in held:
                connection.close()
            time.sleep(0.2)
            # Five new sessions a minute from 127.0.3.1: three went already (the one refused
            # for the sessions at once was not counted), two are left.
            for _ in range(2):
                self.assertTrue(greeting(server, "127.0.3.1")[1].startswith("220"))
            self.assertRegex(greeting(server, "127.0.3.1")[1], "^421 Too many new sessions")

    def test_the_server_takes_no_more_than_its_sessions(self):
        with ScoreServer("--max-sessions", "4", "--max-per-address", "0") as server:
            held = [greeting(server, f"127.0.4.{n + 1}") for n in range(4)]
            self.assertRegex(greeting(server, "127.0.4.9")[1], "^421 Too many players")
            held[0][0].close()
            time.sleep(0.2)
            self.assertTrue(greeting(server, "127.0.4.9")[1].startswith("220"))


if __name__ == "__main__":
    unittest.main()
