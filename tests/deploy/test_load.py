"""Nothing confirmed is lost: many players at once while the list is rewritten every second."""

import random
import signal
import threading
import time
import unittest

from score_peer import ScoreServer

CLIENTS, EXCHANGES = 32, 25
BUDGET = 4096
SHARE = BUDGET // 4


def score(line):
    return int(line.split(b" ", 1)[0])


class NothingLost(unittest.TestCase):
    def test_every_confirmed_line_is_kept_once_or_was_dropped_by_the_rule(self):
        sent = {}  # line -> (sent at, confirmed at)
        failures = []
        with ScoreServer("--budget", str(BUDGET), "--max-per-address", "0",
                         "--connections-per-minute", "0") as server:
            def player(client):
                chance = random.Random(client)
                for exchange in range(EXCHANGES):
                    line = b"%d p%d e%d\r\n" % (chance.randrange(1000), client, exchange)
                    started = time.monotonic()
                    try:
                        reply, _ = server.exchange(line)
                    except Exception as error:
                        failures.append(f"{line!r}: {error}")
                        continue
                    if reply.startswith("226"):
                        sent[line] = (started, time.monotonic())
                    else:
                        failures.append(f"{line!r}: {reply}")

            players = [threading.Thread(target=player, args=(n,)) for n in range(CLIENTS)]
            for thread in players:
                thread.start()
            rewrites = 0
            while any(thread.is_alive() for thread in players):
                server.process.send_signal(signal.SIGUSR1)
                rewrites += 1
                time.sleep(1)
            for thread in players:
                thread.join()
            time.sleep(0.5)
            final = server.list().splitlines(keepends=True)
            log = server.log()

        self.assertEqual(failures, [])
        self.assertGreater(log.count('event="rewrite" result="done"'), 2, log[-2000:])
        self.assertEqual(len(final), len(set(final)), "a line is there twice")
        self.assertTrue(set(final) <= set(sent), "a line nobody confirmed")
        longest = max(len(line) for line in sent)
        for line in set(sent) - set(final):
            sent_at = sent[line][0]
            better = sum(len(kept) for kept in final if score(kept) >= score(line))
            newer = sum(len(kept) for kept in final if sent[kept][1] > sent_at)
            # Dropped only when the best and the newest each filled their share without it.
            self.assertGreater(better, SHARE - longest, line)
            self.assertGreater(newer, SHARE - longest, line)
        print(f"{len(sent)} lines confirmed, {len(final)} in the list after {rewrites} "
              f"rewrites asked for and more for the budget; each dropped one by the rule")


if __name__ == "__main__":
    unittest.main()
