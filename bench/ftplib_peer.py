"""The FTP benchmarks' peer: Python's ftplib in one long-lived process, sending the commands the
game's client sends (USER, PASS, PORT, APPE, PORT, RETR, QUIT; no TYPE, no PWD; active mode).

Started once per benchmark as "python3 -I ftplib_peer.py HOST PORT USER PASSWORD"; then, per
request line on stdin (fields separated by tabs), it runs one session and answers one line:

    retr REMOTE LOCAL              log in, RETR REMOTE into LOCAL, QUIT
    appe LOCAL REMOTE              log in, APPE LOCAL to REMOTE, QUIT
    exchange LOCAL REMOTE COPY     log in, APPE LOCAL to REMOTE, RETR REMOTE into COPY, QUIT

    ok WALL CPU SENT RECEIVED      seconds of the session, seconds of this process's processor
                                   time in it, bytes sent and received over data connections
    error TEXT                     what went wrong

The session is timed from the connect to the closed control connection, as the bench times its
own client; reading the request and answering are outside it.
"""

import ftplib
import sys
import time

# Bytes per recv and per send on the data connection. ftplib's own transfer loops take 8192;
# larger blocks are what makes Python fastest here, so the peer uses them.
BLOCK = 256 * 1024


def retr(ftp, remote, local):
    received = 0
    with open(local, "wb") as copy:
        with ftp.transfercmd("RETR " + remote) as conn:
            while True:
                data = conn.recv(BLOCK)
                if not data:
                    break
                copy.write(data)
                received += len(data)
    ftp.voidresp()
    return received


def appe(ftp, local, remote):
    sent = 0
    with open(local, "rb") as source:
        with ftp.transfercmd("APPE " + remote) as conn:
            while True:
                data = source.read(BLOCK)
                if not data:
                    break
                conn.sendall(data)
                sent += len(data)
    ftp.voidresp()
    return sent


def session(address, request):
    host, port, user, password = address
    kind, args = request[0], request[1:]
    sent = received = 0
    ftp = ftplib.FTP()
    ftp.set_pasv(False)
    ftp.connect(host, port)
    try:
        ftp.login(user, password)
        if kind == "retr":
            received = retr(ftp, args[0], args[1])
        elif kind == "appe":
            sent = appe(ftp, args[0], args[1])
        elif kind == "exchange":
            sent = appe(ftp, args[0], args[1])
            received = retr(ftp, args[1], args[2])
        else:
            raise ValueError("unknown request " + kind)
        ftp.quit()
    finally:
        ftp.close()
    return sent, received


def main():
    address = (sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4])
    for line in sys.stdin:
        request = line.rstrip("\n").split("\t")
        try:
            wall_start = time.perf_counter()
            cpu_start = time.process_time()
            sent, received = session(address, request)
            cpu = time.process_time() - cpu_start
            wall = time.perf_counter() - wall_start
            answer = "ok %.9f %.9f %d %d" % (wall, cpu, sent, received)
        except Exception as problem:  # the bench reports it and stops
            answer = "error " + repr(problem).replace("\n", " ")
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
