"""The score server: its settings put into pyftpdlib's handler and server, and its run."""

import logging
import os
import signal
import socket
import sys

import score_log
from pyftpdlib.servers import FTPServer
from score_handler import Account, DataConnect, ListTransfer, PassiveInRange, ScoreHandler
from score_limits import ConnectionRate
from score_list import ScoreList
from score_loop import Loop

# How often the loop looks at its timers and tends the list. The library's loop waits for ever
# when asked to wait 0 s or when it has no timer due yet (pyftpdlib 1.5.7), so that on a quiet
# server an idle time-out reset by a command, or any deadline, fired only at the next network
# event; with a fixed wait it wakes at least this often.
TEND_SECONDS = 0.25


def configured_handler(settings, score_list):
    """ScoreHandler and its data connections with the settings as their limits."""
    DataConnect.timeout = PassiveInRange.timeout = ListTransfer.timeout = settings.data_seconds
    ListTransfer.append_seconds = settings.append_seconds
    ListTransfer.download_seconds = settings.download_seconds
    handler = ScoreHandler
    handler.authorizer = Account(settings.user, settings.password, settings.root)
    handler.user = settings.user
    handler.score_list = score_list
    handler.connection_rate = ConnectionRate(settings.connections_per_minute)
    handler.timeout = settings.idle_seconds
    handler.login_seconds = settings.login_seconds
    handler.session_seconds = settings.session_seconds
    handler.max_sessions = settings.max_sessions
    handler.passive_ports = settings.pasv_ports
    handler.masquerade_address = settings.pasv_address
    return handler


def listening_socket(settings):
    """The socket systemd passed (socket activation), or none: then the server binds."""
    if os.environ.get("LISTEN_PID") == str(os.getpid()) and os.environ.get("LISTEN_FDS") == "1":
        return socket.socket(fileno=3)
    return None


def serve(settings, announce):
    score_log.set_up(logging.DEBUG if settings.verbose else logging.INFO)
    os.makedirs(settings.root, exist_ok=True)
    score_list = ScoreList(settings.root, settings.budget, score_log.event)
    score_list.prepare()
    handler = configured_handler(settings, score_list)
    # Players who connect while the loop is busy wait in the kernel's queue, one for every
    # session at least, rather than being reset.
    try:
        server = FTPServer(listening_socket(settings) or (settings.address, settings.port),
                           handler, ioloop=Loop(), backlog=max(128, settings.max_sessions))
    except OSError as error:
        print(f"score-server: cannot listen on {settings.address}:{settings.port}: "
              f"{error.strerror or error}", file=sys.stderr, flush=True)
        return 1
    server.max_cons_per_ip = settings.max_per_address
    # Each session holds at most a control and a data connection; the library counts both.
    server.max_cons = 2 * settings.max_sessions + 1
    server.ioloop.call_every(TEND_SECONDS, score_list.tend)

    def stop(*_):
        raise SystemExit(0)

    def trim(*_):
        # Only a flag: the loop starts the rewrite at its next tending.
        score_list.rewrite_wanted = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGUSR1, trim)
    address, port = server.address
    score_log.event("start", address=address, port=port, folder=settings.root,
                    budget=settings.budget)
    announce(address, port, settings.root)
    server.serve_forever(timeout=TEND_SECONDS, handle_exit=True)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # A rewrite under way is finished: nothing appends any more.
    if score_list.rewrite is not None:
        score_list.end_rewrite()
    score_log.event("stop")
    return 0
