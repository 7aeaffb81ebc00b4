"""The score server's FTP session: pyftpdlib's handler narrowed to the game's exchange.

Accepted: USER and PASS of the one account, PORT (back to the player only, no privileged port),
PASV (a port of the configured range, data only from the player's address), APPE and RETR of
the list, QUIT, NOOP, SYST, FEAT, TYPE. Everything else is answered 502, and any other file 550."""

import hmac
import io
import logging

import score_log
from pyftpdlib.log import logger as library_logger
from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler, PassiveDTP, proto_cmds
from score_line import MAX_LINE_BYTES, Refused, checked_line
from score_list import LIST_NAME, SnapshotProducer

ACCEPTED = ("USER", "PASS", "PORT", "PASV", "APPE", "RETR", "QUIT", "NOOP", "SYST", "FEAT",
            "TYPE")


class Account(DummyAuthorizer):
    """The one account from the server's settings: nothing of the host's accounts."""

    def __init__(self, user, password, folder):
        super().__init__()
        self.add_user(user, password, folder, perm="ar")

    def validate_authentication(self, username, password, handler):
        known = self.user_table.get(username, {}).get("pwd", "")
        if not self.has_user(username) or not hmac.compare_digest(known.encode(), password.encode()):
            raise AuthenticationFailed("Login incorrect.")


class LineBuffer(io.BytesIO):
    """An upload in memory, up to one byte past the longest line the game sends."""

    name = LIST_NAME
    overflowed = False

    def write(self, data):
        room = MAX_LINE_BYTES + 1 - self.tell()
        self.overflowed = self.overflowed or len(data) > room
        return super().write(data[:max(room, 0)])


class DataConnect(ActiveDTP):
    timeout = 10

    def handle_connect(self):
        super().handle_connect()
        # The socket now belongs to the data connection. The library closes this connector
        # again at the next PORT or at the session's end and would then take the descriptor's
        # number out of the event loop, when by then it may be another session's: that session
        # would hear nothing more (pyftpdlib 1.5.7).
        self.socket = None
        self._fileno = None


class PassiveInRange(PassiveDTP):
    timeout = 10

    def bind(self, address):
        # With its range taken the library would fall back to any port, which a firewall open
        # only for the range drops: the player is told to try again instead.
        if self.cmd_channel.passive_ports and address[1] == 0:
            self.close()
            raise OSError("every passive port is in use")
        super().bind(address)


class ListTransfer(DTPHandler):
    """A data connection: an append read into memory and judged as one line when the player
    closes it, or a download of a snapshot; each within its deadline."""

    timeout = 10  # without progress
    append_seconds = 5
    download_seconds = 120

    def enable_receiving(self, type, cmd):
        # The line is judged as sent: no line-end translation whatever the TYPE.
        super().enable_receiving("i", cmd)
        self.call_later(self.append_seconds, self.time_up,
                        f"552 Score line refused: not complete within {self.append_seconds} s.")

    def push_with_producer(self, producer):
        self.call_later(self.download_seconds, self.time_up,
                        f"426 Download cut off after {self.download_seconds} s.")
        super().push_with_producer(producer)

    def handle_read(self):
        super().handle_read()
        if self.receive and self.file_obj.overflowed and not self._closed:
            self.time_up(f"552 Score line refused: longer than {MAX_LINE_BYTES} bytes.")

    handle_read_event = handle_read

    def handle_close(self):
        if self.receive and not self._closed:
            self.transfer_finished = True
            self._resp = (self.cmd_channel.append_line(self.file_obj.getvalue()), None)
            self.close()
        else:
            super().handle_close()

    def time_up(self, reply):
        if not self._closed:
            self._resp = (reply, None)
            self.close()

    def __repr__(self):
        return f"<ListTransfer {self.cmd_channel.client}>"


class ScoreHandler(FTPHandler):
    proto_cmds = {name: proto_cmds[name] for name in ACCEPTED}
    active_dtp = DataConnect
    passive_dtp = PassiveInRange
    dtp_handler = ListTransfer
    banner = "Zimbril score server ready."
    permit_foreign_addresses = False
    permit_privileged_ports = False
    # A download sends the snapshot's length, not the file up to its end.
    use_sendfile = False
    max_login_attempts = 1
    auth_failed_timeout = 2
    timeout = 30  # idle
    login_seconds = 10
    session_seconds = 180
    max_sessions = 300
    # Set by the server: the account's name, the list, the rate of new sessions per address.
    user = None
    score_list = None
    connection_rate = None

    @property
    def client(self):
        return f"{self.remote_ip}:{self.remote_port}"

    # ---- Session limits ----

    def handle(self):
        if len(self.server.ip_map) > self.max_sessions:
            return self.refuse("421 Too many players at once; try again in a minute.")
        if not self.connection_rate.admit(self.remote_ip):
            return self.refuse("421 Too many new sessions from your address; try again in a minute.")
        self.call_later(self.login_seconds, self.login_time_up)
        self.call_later(self.session_seconds, self.refuse,
                        f"421 Session time of {self.session_seconds} s is up.")
        super().handle()

    def login_time_up(self):
        if not self.authenticated:
            self.refuse(f"421 No login within {self.login_seconds} s.")

    def refuse(self, reply):
        """Ends the session with `reply`; a player who does not read it is closed on anyway."""
        score_log.event("session-ended", client=self.client, reply=reply)
        self.respond(reply)
        self.close_when_done()
        self.ioloop.call_later(2, self.close, _errback=self.handle_error)

    # ---- Commands ----

    def pre_process_command(self, line, cmd, arg):
        if cmd not in self.proto_cmds:
            self.respond("502 Command not implemented.")
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_USER(self, line):
        if line != self.user:
            self.respond("530 This server has one account: the game's.")
            return
        super().ftp_USER(line)

    def ftp_FEAT(self, line):
        # Every accepted command is a base command: no extension to announce.
        self.respond("211 No features.")

    def ftp_PASV(self, line):
        try:
            super().ftp_PASV(line)
        except OSError:
            self.respond("425 No passive port free; try again in a moment.")

    def ftp_APPE(self, path):
        if self.is_the_list(path):
            buffer = LineBuffer()
            if self.data_channel is not None:
                self.respond("125 Data connection open; send one score line.")
                self.data_channel.file_obj = buffer
                self.data_channel.enable_receiving(self._current_type, "APPE")
            else:
                self.respond("150 Send one score line.")
                self._in_dtp_queue = (buffer, "APPE")

    def ftp_RETR(self, path):
        if self.is_the_list(path):
            try:
                file, length = self.score_list.snapshot()
            except OSError as error:
                self.respond(f"550 Score list not readable: {error.strerror}.")
                return
            self.push_dtp_data(SnapshotProducer(file, length), isproducer=True, file=file,
                               cmd="RETR")

    def is_the_list(self, path):
        if path == self.score_list.path:
            return True
        self.respond(f'550 Only the score list "{LIST_NAME}" is here.')
        return False

    def append_line(self, data):
        """The reply to an upload of `data`, written to the list when it is one line."""
        try:
            self.score_list.append(checked_line(data))
            reply = "226 Score line added."
        except Refused as refusal:
            reply = refusal.reply
        score_log.event("append", client=self.client, line=data[:MAX_LINE_BYTES], reply=reply)
        return reply

    # ---- Logging: every field quoted ----

    def log(self, msg, logfun=None):
        level = logging.WARNING if logfun in (library_logger.warning, library_logger.error) \
            else logging.DEBUG
        score_log.event("session", level, client=self.client, text=msg)

    def logline(self, msg, logfun=None):
        score_log.event("protocol", logging.DEBUG, client=self.client, text=msg)

    def logerror(self, msg):
        score_log.event("session", logging.ERROR, client=self.client, text=msg)

    def log_cmd(self, cmd, arg, respcode, respstr):
        pass

    def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
        if cmd == "RETR":
            score_log.event("download", client=self.client, bytes=bytes, seconds=elapsed,
                            complete="yes" if completed else "no")

    def on_login_failed(self, username, password):
        score_log.event("login-failed", client=self.client, user=username)

    # The library's own describes the data channel's file, which may be closed by then: its
    # close() then fails and leaves the connection open for ever (pyftpdlib 1.5.7).
    def get_repr_info(self, as_str=False, extra_info=None):
        info = {"addr": self.client, "user": self.username}
        return ", ".join(f"{key}={value!r}" for key, value in info.items()) if as_str else info
