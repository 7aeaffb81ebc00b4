"""The list file: appends, download snapshots, and the rewrite that keeps it within its budget.

Appends and the end of a rewrite both run on the server's one event-loop thread, so neither
ever waits for the other and no lock exists; only the rewrite's reading, sorting and writing of
the kept lines runs beside the loop, on a thread of its own."""

import errno
import os
import threading
import time

from score_line import Refused, score_of

LIST_NAME = "zimbril.tmp"
BACKUP_SUFFIX = ".1"
NEW_SUFFIX = ".new"
RETRY_SECONDS = 60


def open_list(path, flags):
    return os.open(path, flags | os.O_CLOEXEC | os.O_NOFOLLOW, 0o644)


def whole_lines_length(fd, size):
    """The length of the file's first `size` bytes up to and with their last line end."""
    end = size
    while end > 0:
        start = max(0, end - 4096)
        block = os.pread(fd, end - start, start)
        cut = block.rfind(b"\n")
        if cut >= 0:
            return start + cut + 1
        end = start
    return 0


def kept_lines(lines, share):
    """The lines a rewrite keeps, in list order: the best scores filling `share` bytes (a tie
    goes to the newer line) and the newest lines filling another `share` bytes. Lines that do not
    follow the line rule (left by an older server) are not kept."""
    scores = [score_of(line) for line in lines]
    keep = set()
    used = 0
    for index in range(len(lines) - 1, -1, -1):
        if scores[index] < 0:
            continue
        used += len(lines[index])
        if used > share:
            break
        keep.add(index)
    used = 0
    for index in sorted(range(len(lines)), key=lambda i: (scores[i], i), reverse=True):
        used += len(lines[index])
        if scores[index] < 0 or used > share:
            break
        keep.add(index)
    return [lines[index] for index in sorted(keep)]


class SnapshotProducer:
    """The list's bytes up to the length fixed when the download began: appends that come
    later lie beyond it, and a rewrite replaces the name, not this file."""

    buffer_size = 65536

    def __init__(self, file, length):
        self.file = file
        self.left = length

    def more(self):
        data = self.file.read(min(self.buffer_size, self.left)) if self.left > 0 else b""
        self.left -= len(data)
        return data


class Rewrite:
    """One rewrite: the kept lines of the list's first `length` bytes go to a new file on a
    thread; `finish` (on the loop) adds what was appended meanwhile and puts the new file in
    place, the old one becoming the backup."""

    def __init__(self, score_list, fd, length):
        self.score_list = score_list
        self.fd = fd
        self.length = length
        self.kept = self.dropped = 0
        self.error = None
        self.thread = threading.Thread(target=self.write_kept, name="rewrite", daemon=True)
        self.thread.start()

    def done(self):
        return not self.thread.is_alive()

    def write_kept(self):
        try:
            lines = os.pread(self.fd, self.length, 0).splitlines(keepends=True)
            kept = kept_lines(lines, self.score_list.budget // 4)
            self.kept, self.dropped = len(kept), len(lines) - len(kept)
            out = open_list(self.score_list.new_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
            try:
                write_all(out, b"".join(kept))
                os.fsync(out)
            finally:
                os.close(out)
        except OSError as error:
            self.error = error

    def finish(self):
        """Runs on the loop, where no append can come between its steps."""
        try:
            if self.error:
                raise self.error
            tail_length = os.fstat(self.fd).st_size - self.length
            tail = os.pread(self.fd, tail_length, self.length) if tail_length > 0 else b""
            out = open_list(self.score_list.new_path, os.O_WRONLY | os.O_APPEND)
            try:
                write_all(out, tail)
            finally:
                os.close(out)
            backup = self.score_list.path + BACKUP_SUFFIX
            if os.path.lexists(backup):
                os.unlink(backup)
            os.link(self.score_list.path, backup)
            os.replace(self.score_list.new_path, self.score_list.path)
            return self.kept + tail.count(b"\n"), self.dropped, None
        except OSError as error:
            if os.path.lexists(self.score_list.new_path):
                os.unlink(self.score_list.new_path)
            return 0, 0, error
        finally:
            os.close(self.fd)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


class ScoreList:
    """The list file `LIST_NAME` in `folder`, kept under `budget` bytes."""

    def __init__(self, folder, budget, report):
        self.path = os.path.join(folder, LIST_NAME)
        self.new_path = self.path + NEW_SUFFIX
        self.budget = budget
        self.report = report  # report(event, **fields)
        self.rewrite = None
        self.rewrite_wanted = False
        self.retry_at = 0.0

    def prepare(self):
        """Creates the list when missing; a list left ending inside a line gets its line end,
        so that the next append starts a line of its own; a new file left by a rewrite that
        never finished goes."""
        if os.path.lexists(self.new_path):
            os.unlink(self.new_path)
        fd = open_list(self.path, os.O_RDWR | os.O_CREAT | os.O_APPEND)
        try:
            size = os.fstat(fd).st_size
            if size and os.pread(fd, 1, size - 1) != b"\n":
                write_all(fd, b"\r\n")
        finally:
            os.close(fd)

    def append(self, line):
        """Writes `line` in one write to the list opened with O_APPEND; on failure nothing of it
        stays. Raises Refused with the reply for the player."""
        try:
            fd = open_list(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT)
        except OSError as error:
            raise Refused(f"550 Score list not open: {error.strerror}.")
        try:
            before = os.fstat(fd).st_size
            try:
                written = os.write(fd, line)
                problem = None
            except OSError as error:
                written, problem = 0, error
            if written != len(line):
                # A full disk takes part of a line: cut it off again.
                os.ftruncate(fd, before)
                if problem is None or problem.errno in (errno.ENOSPC, errno.EDQUOT):
                    raise Refused("552 Score list full: no room on the server's disk.")
                raise Refused(f"550 Score list not written: {problem.strerror}.")
            if before + written > self.budget:
                self.rewrite_wanted = True
        finally:
            os.close(fd)

    def snapshot(self):
        """The open list and the length of its whole lines now."""
        fd = open_list(self.path, os.O_RDONLY)
        file = os.fdopen(fd, "rb")
        return file, whole_lines_length(fd, os.fstat(fd).st_size)

    def size(self):
        return os.stat(self.path).st_size

    def tend(self):
        """Called on the loop now and then: finishes a rewrite that is done, starts a wanted one.
        After a failed rewrite (a full disk, say) the next waits a minute unless asked for."""
        if self.rewrite is not None and self.rewrite.done():
            self.end_rewrite()
        if self.rewrite is not None:
            return
        try:
            over_budget = self.size() > self.budget and time.monotonic() >= self.retry_at
        except OSError:
            over_budget = False  # no list yet: the next append makes it
        if self.rewrite_wanted or over_budget:
            self.rewrite_wanted = False
            self.start_rewrite()

    def start_rewrite(self):
        try:
            fd = open_list(self.path, os.O_RDONLY)
        except OSError as error:
            self.retry_at = time.monotonic() + RETRY_SECONDS
            self.report("rewrite", result="failed", error=error.strerror)
            return
        self.rewrite = Rewrite(self, fd, whole_lines_length(fd, os.fstat(fd).st_size))

    def end_rewrite(self):
        rewrite, self.rewrite = self.rewrite, None
        rewrite.thread.join()
        kept, dropped, error = rewrite.finish()
        if error:
            self.retry_at = time.monotonic() + RETRY_SECONDS
            self.report("rewrite", result="failed", error=error.strerror)
        else:
            self.report("rewrite", result="done", kept=kept, dropped=dropped, bytes=self.size())
