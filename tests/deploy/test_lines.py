"""What an upload must be to go into the list, and what a rewrite keeps of it."""

import ftplib
import socket
import time
import unittest

from score_peer import LIST, ScoreServer
from score_list import kept_lines


class RefusedLines(unittest.TestCase):
    def test_uploads_that_are_not_one_score_line_get_a_5xx_and_leave_the_list(self):
        rows = [
            ("two lines", b"5 Ann\r\n6 Bob\r\n", "553"),
            ("a megabyte", b"7 " + b"x" * 1_000_000 + b"\r\n", "552"),
            ("control characters", b"8 Ann\x1b[2J\r\n", "553"),
            ("a carriage return inside", b"8 Ann\rforged\r\n", "553"),
            ("no score", b"Ann\r\n", "553"),
            ("a negative score", b"-3 Ann\r\n", "553"),
            ("a score of 40 digits", b"1" * 40 + b" Ann\r\n", "553"),
            ("no name", b"9 \r\n", "553"),
            ("no blank", b"9\r\n", "553"),
            ("no line end", b"9 Ann", "553"),
            ("nothing", b"", "553"),
        ]
        with ScoreServer() as server:
            server.write_list(b"1 First\r\n")
            with server.login() as ftp:
                for name, data, code in rows:
                    with self.subTest(name):
                        reply = upload(ftp, data)
                        self.assertTrue(reply.startswith(code), reply)
            self.assertEqual(server.list(), b"1 First\r\n")

    def test_a_line_that_never_ends_is_refused_at_its_deadline(self):
        with ScoreServer("--append-seconds", "1") as server, server.login() as ftp:
            data = ftp.transfercmd(f"APPE {LIST}")
            data.sendall(b"9 Ann")
            started = time.monotonic()
            with self.assertRaisesRegex(ftplib.error_perm, "^552 .*within 1"):
                ftp.voidresp()
            self.assertLess(time.monotonic() - started, 3)
            data.close()
            self.assertEqual(server.list(), b"")

    def test_a_name_of_any_printable_bytes_is_taken_as_sent(self):
        with ScoreServer() as server:
            line = "12 Zoë \"the hammer\" <Ä>\r\n".encode()
            reply, listed = server.exchange(line)
            self.assertTrue(reply.startswith("226"))
            self.assertEqual(listed, line)


def upload(ftp, data):
    """The server's reply to an APPE of `data`; a server that stops taking the data and
    closes the connection still replies."""
    try:
        return ftp.storbinary(f"APPE {LIST}", _Reader(data))
    except ftplib.error_perm as refusal:
        return str(refusal)
    except ConnectionError:
        try:
            return ftp.getresp()
        except ftplib.error_perm as refusal:
            return str(refusal)


class _Reader:
    def __init__(self, data):
        self.data = data

    def read(self, size):
        chunk, self.data = self.data[:size], self.data[size:]
        return chunk


class KeptLines(unittest.TestCase):
    def test_a_rewrite_keeps_the_best_and_the_newest_in_list_order(self):
        lines = [b"%02d p%d\r\n" % (score, i) for i, score in
                 enumerate([50, 1, 90, 2, 3, 90, 4, 5, 6, 7])]  # 7 bytes each
        kept = kept_lines(lines, 7 * 3)
        # Best three: 90 p5 (newer of the tie), 90 p2, 50 p0; newest three: p7, p8, p9.
        self.assertEqual(kept, [lines[i] for i in (0, 2, 5, 7, 8, 9)])

    def test_lines_of_an_older_server_that_break_the_rule_are_not_kept(self):
        lines = [b"garbage\r\n", b"5 Ann\r\n", b"\x00\x01\r\n"]
        self.assertEqual(kept_lines(lines, 1000), [b"5 Ann\r\n"])


if __name__ == "__main__":
    unittest.main()
