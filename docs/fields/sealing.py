"""What seal-csv and seal-jsonl share: the arguments, the check of the
values, fixseal as a coprocess, and an output file that appears only when
it is whole."""
import contextlib
import os
import subprocess
import sys

# fixseal writes out what it has before each read of a pipe. A round trip
# sends it at most this many values and reads their stand-ins back: at most
# 129 bytes each, so they fit in a pipe, and fixseal never waits on us
# while we wait on it. ROWS rows are held at a time, whatever the size of
# the file.
VALUES_A_TRIP = 400
ROWS = 2000


def arguments(name, what):
    """[--hex] IN OUT KEY FIELD...: the arguments, from sys.argv."""
    args = sys.argv[1:]
    hex_values = bool(args) and args[0] == "--hex"
    if hex_values:
        args = args[1:]
    if len(args) < 4:
        sys.exit(f"usage: {name} [--hex] IN OUT KEY {what}...")
    return hex_values, args[0], args[1], args[2], args[3:]


def fits(value):
    """Whether fixseal gives VALUE (text) a stand-in of one line, from ! to ~."""
    return value.isascii() and "\n" not in value and "\r" not in value


class Fixseal:
    """fixseal KEY as a coprocess. seal() gives the stand-ins of a list of
    values (text) in order; with HEX_VALUES, of the hex of their bytes in
    ENCODING."""

    def __init__(self, key, hex_values, encoding):
        self.hex_values, self.encoding = hex_values, encoding
        try:
            self.process = subprocess.Popen(["fixseal", key], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        except FileNotFoundError:
            sys.exit("fixseal is not on the PATH")

    def seal(self, values, where):
        """The stand-ins of VALUES. Checks them all first: where one does not
        fit(), stops with a message that WHERE(its index) begins."""
        if self.hex_values:
            values = [value.encode(self.encoding).hex() for value in values]
        elif not fits("".join(values)):
            bad = next(n for n, value in enumerate(values) if not fits(value))
            sys.exit(f"{where(bad)}: holds a newline, a CR or a byte of 0x80 or above, which can split or "
                     "change its stand-in; nothing written (--hex seals such values)")
        stand_ins = []
        for start in range(0, len(values), VALUES_A_TRIP):
            trip = values[start:start + VALUES_A_TRIP]
            self.process.stdin.write(("\n".join(trip) + "\n").encode("ascii"))
            self.process.stdin.flush()
            chunks, lines = [], 0
            while lines < len(trip):
                chunk = self.process.stdout.read1(65536)
                if not chunk:
                    sys.exit("fixseal ended early")
                chunks.append(chunk)
                lines += chunk.count(b"\n")
            if lines != len(trip):
                sys.exit("fixseal gave more lines than it was given")
            stand_ins += b"".join(chunks).decode("ascii").split("\n")[:-1]
        return stand_ins

    def close(self):
        self.process.stdin.close()
        if self.process.wait() != 0:
            sys.exit("fixseal failed")


@contextlib.contextmanager
def output_file(path, mode, **options):
    """PATH opened for writing as PATH.partial, renamed to PATH at the end;
    removed if anything stops the run."""
    partial = path + ".partial"
    try:
        with open(partial, mode, **options) as out:
            yield out
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.remove(partial)
        raise
    os.replace(partial, path)
