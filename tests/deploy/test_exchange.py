"""The game's exchange through the score server, actively and passively, by ftplib and curl;
and what the server refuses of everything else."""

import ftplib
import re
import socket
import subprocess
import unittest

from score_peer import LIST, PASSWORD, USER, ScoreServer


class Exchange(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ScoreServer("--pasv-ports", "45100-45109").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def setUp(self):
        self.server.write_list(b"5 Ann\r\n")

    def test_active_and_passive_exchanges_by_ftplib_add_their_line(self):
        for passive in (False, True):
            with self.subTest(passive=passive):
                line = b"7 Bob %d\r\n" % passive
                reply, listed = self.server.exchange(line, passive=passive)
                self.assertTrue(reply.startswith("226"), reply)
                self.assertTrue(listed.endswith(line), listed)
        self.assertEqual(self.server.list(), b"5 Ann\r\n7 Bob 0\r\n7 Bob 1\r\n")

    def test_curl_appends_and_downloads_both_ways(self):
        url = f"ftp://{USER}:{PASSWORD}@127.0.0.1:{self.server.port}/{LIST}"
        for way in (["--ftp-port", "127.0.0.1", "--disable-eprt"], ["--disable-epsv"]):
            with self.subTest(way=way[0]):
                upload = subprocess.run(["curl", "-sS", *way, "-a", "-T", "-", url],
                                        input=b"9 Cy\n", capture_output=True, timeout=20)
                self.assertEqual(upload.returncode, 0, upload.stderr)
                download = subprocess.run(["curl", "-sS", *way, url], capture_output=True,
                                          timeout=20)
                self.assertEqual(download.returncode, 0, download.stderr)
                self.assertTrue(download.stdout.endswith(b"9 Cy\r\n"), download.stdout)

    def test_a_line_ended_by_lf_is_stored_with_cr_lf(self):
        self.server.exchange(b"3 Dee\n")
        self.assertEqual(self.server.list(), b"5 Ann\r\n3 Dee\r\n")

    def test_passive_mode_uses_the_range_and_the_set_address(self):
        with ScoreServer("--pasv-ports", "45110-45111", "--pasv-address", "127.0.0.1") as server:
            with server.login(passive=True) as ftp:
                for _ in range(3):
                    reply = ftp.sendcmd("PASV")
                    numbers = [int(n) for n in re.search(r"\((.*)\)", reply).group(1).split(",")]
                    self.assertEqual(numbers[:4], [127, 0, 0, 1])
                    self.assertIn(numbers[4] * 256 + numbers[5], (45110, 45111))

    def test_with_every_passive_port_taken_pasv_says_so_and_takes_none_outside(self):
        with ScoreServer("--pasv-ports", "45120-45120") as server:
            with server.login(passive=True) as first, server.login(passive=True) as second:
                self.assertIn(",176,64)", first.sendcmd("PASV"))  # 45120 = 176 * 256 + 64
                with self.assertRaisesRegex(ftplib.error_temp, "^425 No passive port free"):
                    second.sendcmd("PASV")

    def test_a_passive_data_connection_from_another_address_is_refused(self):
        with self.server.login(passive=True) as ftp:
            reply = ftp.sendcmd("PASV")
            numbers = [int(n) for n in re.search(r"\((.*)\)", reply).group(1).split(",")]
            stranger = socket.socket()
            stranger.bind(("127.0.0.9", 0))
            stranger.connect(("127.0.0.1", numbers[4] * 256 + numbers[5]))
            stranger.sendall(b"1 Mallory\r\n")
            stranger.close()
            with self.assertRaisesRegex(ftplib.error_temp, "^425 "):
                ftp.getresp()
        self.assertEqual(self.server.list(), b"5 Ann\r\n")

    def test_port_goes_back_to_the_player_only_and_never_to_a_privileged_port(self):
        with self.server.login() as ftp:
            for command in ("PORT 127,0,0,2,200,10", "PORT 127,0,0,1,0,21"):
                with self.subTest(command=command):
                    with self.assertRaises(ftplib.error_perm):
                        ftp.sendcmd(command)

    def test_harmless_commands_answer_and_feat_announces_nothing(self):
        with self.server.login() as ftp:
            self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
            self.assertTrue(ftp.sendcmd("SYST").startswith("215"))
            self.assertTrue(ftp.sendcmd("TYPE I").startswith("200"))
            self.assertTrue(ftp.sendcmd("TYPE A").startswith("200"))
            self.assertEqual(ftp.sendcmd("FEAT"), "211 No features.")

    def test_every_other_command_and_file_is_refused(self):
        refused = ["DELE zimbril.tmp", "STOR zimbril.tmp", "STOU", "RNFR zimbril.tmp",
                   "RNTO x", "MKD attic", "RMD attic", "SITE CHMOD 666 zimbril.tmp", "LIST",
                   "NLST", "MLSD", "CWD /", "CDUP", "PWD", "SIZE zimbril.tmp",
                   "MDTM zimbril.tmp", "REST 1", "EPSV", "EPRT |1|127.0.0.1|2000|", "ABOR",
                   "XABOR", "STAT", "HELP", "OPTS UTF8 ON", "AUTH TLS", "ALLO 10", "REIN",
                   "RETR /etc/passwd", "RETR ../../../../etc/passwd", "APPE other.tmp",
                   "RETR zimbril.tmp.1"]
        with self.server.login() as ftp:
            for command in refused:
                with self.subTest(command=command):
                    with self.assertRaises(ftplib.error_perm) as refusal:
                        ftp.sendcmd(command)
                    self.assertRegex(str(refusal.exception), "^(502|550) ")
        self.assertEqual(self.server.list(), b"5 Ann\r\n")

    def test_only_the_games_account_logs_in(self):
        for user, password in (("anonymous", "guest@example.org"), ("root", "secret"),
                               (USER, "wrong")):
            with self.subTest(user=user):
                with ftplib.FTP(timeout=10) as ftp:
                    ftp.connect("127.0.0.1", self.server.port)
                    with self.assertRaises(ftplib.error_perm):
                        ftp.login(user, password)


if __name__ == "__main__":
    unittest.main()
