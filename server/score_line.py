"""What one appended score line must look like, and the line as the list stores it."""

# The game's score is a 32-bit count of hits (at most ten digits) and its name dialog takes up
# to 255 characters, each at most four bytes in UTF-8: a line of the game is never longer.
MAX_SCORE_DIGITS = 10
MAX_NAME_CHARACTERS = 255
MAX_LINE_BYTES = MAX_SCORE_DIGITS + 1 + 4 * MAX_NAME_CHARACTERS + 2

LINE_RULE = '"<score> <name>" on one line'


class Refused(Exception):
    """An upload that does not go into the list; the text is the reply the player sees."""

    def __init__(self, reply):
        super().__init__(reply)
        self.reply = reply


def checked_line(data):
    """The upload `data` as the list stores it ("<score> <name>" and CR LF), or Refused.

    One line: digits, one blank, a name of printable bytes (no control character, no DEL),
    ended by CR LF or LF, and nothing after the end."""
    if data.endswith(b"\r\n"):
        body = data[:-2]
    elif data.endswith(b"\n"):
        body = data[:-1]
    else:
        raise Refused(f"553 Score line refused: no line end; send {LINE_RULE}.")
    score, blank, name = body.partition(b" ")
    if not score.isdigit():
        raise Refused(f"553 Score line refused: no score; send {LINE_RULE}.")
    if len(score) > MAX_SCORE_DIGITS:
        raise Refused(f"553 Score line refused: a score has at most {MAX_SCORE_DIGITS} digits.")
    if not blank or not name:
        raise Refused(f"553 Score line refused: no name; send {LINE_RULE}.")
    if any(byte < 0x20 or byte == 0x7F for byte in name):
        raise Refused("553 Score line refused: control characters or a second line in the name.")
    return body + b"\r\n"


def score_of(line):
    """The score of a stored line, or -1 for a line that does not follow the rule (such lines
    are never among the best)."""
    score = line.split(b" ", 1)[0]
    return int(score) if score.isdigit() and len(score) <= MAX_SCORE_DIGITS else -1
