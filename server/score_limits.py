"""How often one address may open a new session."""

import time


class ConnectionRate:
    """At most `per_minute` new sessions an address in any minute, taken from a bucket that
    refills evenly; 0 means no limit."""

    def __init__(self, per_minute, clock=time.monotonic):
        self.per_minute = per_minute
        self.clock = clock
        self.buckets = {}  # address -> (sessions left, when counted)

    def admit(self, address):
        if not self.per_minute:
            return True
        now = self.clock()
        left, then = self.buckets.get(address, (self.per_minute, now))
        left = min(self.per_minute, left + (now - then) * self.per_minute / 60)
        admitted = left >= 1
        self.buckets[address] = (left - 1 if admitted else left, now)
        if len(self.buckets) > 100_000:
            self.forget_full(now)
        return admitted

    def forget_full(self, now):
        """Drops the addresses whose bucket has refilled: they are as good as new."""
        self.buckets = {address: (left, then) for address, (left, then) in self.buckets.items()
                        if left + (now - then) * self.per_minute / 60 < self.per_minute}
