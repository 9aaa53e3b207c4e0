"""What config.sys must hold after a run, told from the rules of the DOS
text form and of the FILES line alone, in a few plain lines that share
nothing with the program: the text before the first Ctrl-Z, CR LF read as
LF, read in pieces of at most 131 bytes that end at a LF, each upper-cased
and judged, and written with CR LF."""

PIECE = 131
REPLACEMENT = b"FILES=15\n"


def upper(data):
    """ASCII letters upper-cased up to the first zero byte."""
    head, zero, rest = data.partition(b"\0")
    return bytes(c - 32 if 97 <= c <= 122 else c for c in head) + zero + rest


def value(text):
    """The number after "=", read as DOS keeps it: 16 bits, signed."""
    text = text.lstrip(b" \t")
    sign = 1
    if text[:1] in (b"-", b"+"):
        sign = -1 if text[:1] == b"-" else 1
        text = text[1:]
    digits = b""
    for c in text:
        if not 48 <= c <= 57:
            break
        digits += bytes([c])
    number = (sign * int(digits or b"0")) % 65536
    return number - 65536 if number >= 32768 else number


def judged(piece):
    """None for a line with no FILES, else whether it must be replaced."""
    seen = upper(piece.split(b"\0")[0])
    at = seen.find(b"FILES")
    if at < 0:
        return None
    equals = seen.find(b"=", at + 5)
    return equals >= 0 and value(seen[equals + 1:]) < 15


def pieces(text):
    found, piece = [], b""
    for c in text:
        piece += bytes([c])
        if c == 10 or len(piece) == PIECE:
            found.append(piece)
            piece = b""
    return found + ([piece] if piece else [])


def rewritten(old):
    """What config.sys holds after a run on a drive where it held old
    (None: there was none)."""
    if old is None:
        return REPLACEMENT.replace(b"\n", b"\r\n")
    text = old.split(b"\x1a")[0].replace(b"\r\n", b"\n")
    out, seen = b"", False
    for piece in pieces(text):
        replace = judged(piece)
        out += REPLACEMENT if replace else upper(piece)
        seen = seen or replace is not None
    if not seen:
        if out and not out.endswith(b"\n"):
            out += b"\n"
        out += REPLACEMENT
    return out.replace(b"\n", b"\r\n")
