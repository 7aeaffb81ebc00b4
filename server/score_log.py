"""The server's log: one line per event on standard error, every field quoted, so that nothing a
client sends (a name, a command) can end a line or forge a field. Under systemd each line
starts with its priority, which the journal takes."""

import json
import logging
import os
import sys

logger = logging.getLogger("zimbril-score")

PRIORITIES = {logging.DEBUG: 7, logging.INFO: 6, logging.WARNING: 4, logging.ERROR: 3,
              logging.CRITICAL: 2}


def quoted(value):
    if isinstance(value, bytes):
        value = value.decode("utf-8", "backslashreplace")
    return json.dumps(str(value), ensure_ascii=True)


class QuotedFields(logging.Formatter):
    def __init__(self, with_priority):
        super().__init__()
        self.with_priority = with_priority

    def format(self, record):
        fields = getattr(record, "fields", None)
        if fields is None:
            # The library's own lines: its text as one field.
            fields = {"event": "library", "text": record.getMessage()}
        if record.exc_info:
            fields = dict(fields, error=self.formatException(record.exc_info))
        line = " ".join(f"{key}={quoted(value)}" for key, value in fields.items())
        if self.with_priority:
            line = f"<{PRIORITIES.get(record.levelno, 6)}>{line}"
        return line


def set_up(level=logging.INFO):
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(QuotedFields(with_priority=bool(os.environ.get("JOURNAL_STREAM"))))
    root = logging.getLogger()
    root.handlers[:] = [handler]
    root.setLevel(level)


def event(name, level=logging.INFO, **fields):
    if logger.isEnabledFor(level):
        logger.log(level, name, extra={"fields": {"event": name, **fields}})
