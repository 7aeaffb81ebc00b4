"""pyftpdlib's epoll loop with one fault of 1.5.7 mended.

The events of one wait are handled in turn. When handling one of them closes a connection and
accepts another (or opens a data connection), the new connection gets the closed one's
descriptor number, and then the closed one's remaining event of that wait: its reset, which
the library takes for the new session's hang-up, closing it before it said a word. Events of a
number that was registered anew while the wait's events were being handled are left for the
next wait; the loop reports anything real again, as it reports every state until it changes."""

from pyftpdlib.ioloop import Epoll, _read, _write


class Loop(Epoll):
    def __init__(self):
        super().__init__()
        self.fresh = set()

    def register(self, fd, instance, events):
        self.fresh.add(fd)
        super().register(fd, instance, events)

    def poll(self, timeout):
        self.fresh.clear()
        events = self._poller.poll(timeout or -1)
        for fd, event in events:
            inst = self.socket_map.get(fd)
            if inst is None or fd in self.fresh:
                continue
            if event & self._ERROR and not event & self.READ:
                inst.handle_close()
            else:
                if event & self.READ and inst.readable():
                    _read(inst)
                if event & self.WRITE and inst.writable():
                    _write(inst)
