"""The operator's health check: one download of the list, as a player's exchange does it
without the append, in passive mode (the check may run from behind a firewall)."""

import ftplib
import time

from score_list import LIST_NAME


def check(host, port, user, password, timeout):
    """Prints what the server did and how long it took; returns the exit status."""
    started = time.monotonic()
    received = bytearray()
    try:
        with ftplib.FTP(timeout=timeout) as ftp:
            ftp.connect(host, port)
            ftp.login(user, password)
            ftp.retrbinary(f"RETR {LIST_NAME}", received.extend)
            ftp.quit()
    except (OSError, EOFError, ftplib.Error) as error:
        print(f"score-server: {host}:{port} failed after {time.monotonic() - started:.3f} s: "
              f"{str(error).strip() or type(error).__name__}", flush=True)
        return 1
    lines = received.count(b"\n")
    print(f"score-server: {host}:{port} answered in {time.monotonic() - started:.3f} s: list of "
          f"{len(received)} bytes, {lines} lines", flush=True)
    return 0
