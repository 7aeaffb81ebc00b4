"""What the operator relies on: a full disk refuses cleanly, the health check, a log that no
client can forge, and the trimmed list's backup."""

import ftplib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from score_peer import PASSWORD, PYTHON, SCRIPT, USER, ScoreServer, free_port
from score_line import checked_line


class FullDisk(unittest.TestCase):
    def test_a_full_disk_refuses_the_append_and_leaves_the_list_whole(self):
        if os.geteuid() != 0:
            self.skipTest("skipped: mounting a small filesystem needs root")
        folder = tempfile.mkdtemp(prefix="zimbril-full-")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder]).returncode:
            self.skipTest("skipped: tmpfs cannot be mounted here")
        try:
            with ScoreServer("--connections-per-minute", "0", root=folder) as server:
                replies = []
                for n in range(2000):
                    try:
                        reply, _ = server.exchange(b"%d filler line number %d\r\n" % (n, n))
                    except ftplib.error_perm as refusal:
                        reply = str(refusal)
                    replies.append(reply)
                    if not reply.startswith("226"):
                        break
                self.assertRegex(replies[-1], "^552 Score list full")
                listed = server.list()
                lines = listed.splitlines(keepends=True)
                self.assertEqual(len(lines), len(replies) - 1)
                self.assertTrue(all(checked_line(line) == line for line in lines))
        finally:
            subprocess.run(["umount", folder])
            os.rmdir(folder)


DEPLOY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy")


class Service(unittest.TestCase):
    def test_the_server_takes_the_listening_socket_that_systemd_passes(self):
        if not shutil.which("systemd-socket-activate"):
            self.skipTest("skipped: systemd-socket-activate is missing")
        port = free_port()
        with tempfile.TemporaryDirectory() as folder:
            server = subprocess.Popen(
                ["systemd-socket-activate", "-l", f"127.0.0.1:{port}", PYTHON, "-I", SCRIPT,
                 "--port", "1", "--root", folder, "--user", USER, "--password", PASSWORD],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                # "Listening on 127.0.0.1:PORT as 3." once the socket is there.
                self.assertIn("Listening", server.stderr.readline())
                with ftplib.FTP() as ftp:
                    ftp.connect("127.0.0.1", port, timeout=10)
                    ftp.login(USER, PASSWORD)
                    self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
                self.assertIn(f"listening on 127.0.0.1:{port}", server.stdout.readline())
            finally:
                server.terminate()
                server.wait(10)

    def test_the_units_exposure_is_at_most_2(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("skipped: systemd-analyze is missing")
        result = subprocess.run(["systemd-analyze", "security", "--offline=yes",
                                 "zimbril-score.service"], cwd=DEPLOY, capture_output=True,
                                text=True, timeout=60)
        exposure = re.search(r"Overall exposure level for zimbril-score.service: (\d+\.\d+)",
                             result.stdout)
        self.assertIsNotNone(exposure, result.stdout + result.stderr)
        self.assertLessEqual(float(exposure.group(1)), 2.0, result.stdout)


class Start(unittest.TestCase):
    def test_a_port_in_use_is_said_in_one_line_and_the_script_fails(self):
        with ScoreServer() as server, tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([PYTHON, SCRIPT, "--port", str(server.port), "--root", folder],
                                    capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.strip().splitlines(),
                         [f"score-server: cannot listen on 127.0.0.1:{server.port}: "
                          "[Errno 98] Address already in use"])


class HealthCheck(unittest.TestCase):
    def check(self, target, password=PASSWORD):
        return subprocess.run([PYTHON, SCRIPT, "--check", target, "--user", USER, "--password",
                               password, "--check-seconds", "3"],
                              capture_output=True, text=True, timeout=30)

    def test_the_check_downloads_the_list_and_says_how_long_it_took(self):
        with ScoreServer() as server:
            server.write_list(b"5 Ann\r\n7 Bob\r\n")
            result = self.check(f"127.0.0.1:{server.port}")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertRegex(result.stdout, r"answered in \d+\.\d{3} s: list of 14 bytes, 2 lines")
            self.assertEqual(server.list(), b"5 Ann\r\n7 Bob\r\n")
            self.assertEqual(self.check(f"127.0.0.1:{server.port}", "wrong").returncode, 1)
        self.assertEqual(self.check(f"127.0.0.1:{free_port()}").returncode, 1)


class Log(unittest.TestCase):
    def test_nothing_a_client_sends_starts_or_forges_a_field(self):
        with ScoreServer() as server:
            server.exchange('12 Eve" event="rewrite" result="done\r\n'.encode())
            with self.assertRaisesRegex(ftplib.error_perm, "^553"):
                server.exchange(b"3 Eve\x1b[2J\r\n")
            log = server.log()
        appends = [line for line in log.splitlines() if line.startswith('event="append"')]
        self.assertEqual(len(appends), 2, log)
        self.assertIn(r'line="12 Eve\" event=\"rewrite\" result=\"done\r\n"', appends[0])
        self.assertIn(r'line="3 Eve\u001b[2J\r\n"', appends[1])
        self.assertNotIn('event="rewrite"', log.replace(r'\"', ""))


class Trimming(unittest.TestCase):
    def test_a_trim_keeps_the_previous_list_as_its_backup(self):
        with ScoreServer("--budget", "400") as server:
            lines = b"".join(b"%d player %d\r\n" % (n, n) for n in range(40))
            server.write_list(lines)
            server.process.send_signal(signal.SIGUSR1)
            deadline = time.monotonic() + 5
            while server.list() == lines and time.monotonic() < deadline:
                time.sleep(0.05)
            with open(server.list_path + ".1", "rb") as backup:
                self.assertEqual(backup.read(), lines)
            trimmed = server.list()
            self.assertLessEqual(len(trimmed), 200)
            self.assertTrue(trimmed.endswith(b"39 player 39\r\n"))


    def test_a_removed_list_comes_back_with_the_next_line_and_trims_go_on(self):
        with ScoreServer("--budget", "400") as server:
            os.unlink(server.list_path)
            time.sleep(0.6)
            server.exchange(b"1 back\r\n")
            self.assertEqual(server.list(), b"1 back\r\n")
            server.process.send_signal(signal.SIGUSR1)
            deadline = time.monotonic() + 5
            while not os.path.exists(server.list_path + ".1") and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(server.list_path + ".1"), server.log())


if __name__ == "__main__":
    unittest.main()
