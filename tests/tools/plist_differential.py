"""The player's property-list reader and writer against Python's plistlib, over seeded random
documents.

    plist_differential.py PLIST_DUMP [--seed N] [--count N]

plistlib writes each document, as XML or binary; the player's reader (through PLIST_DUMP, built
from plist_dump_tool.cpp) must read what plistlib reads from it. The player's writer writes it
back in both formats, and plistlib must read from those what it read from its own writing.
XML comes in UTF-8, with or without a byte-order mark, and in UTF-16 of either byte order. The
documents hold every kind of value: dates across the years 0001 to 9999 (fractions of a
second in binary lists), integers from -2^63 to 2^64 - 1, reals of every bit pattern,
text from all of Unicode, empty containers, containers shared from several places.

What the player refuses on purpose is expected to be refused: text holding a NUL character and
nesting deeper than 256 levels. XML has no form for fractions of a second (written rounded down,
as plistlib writes them) nor for control characters other than tab, LF and CR (plistlib
refuses to write them; the player writes them as they are and reads them back, other readers
refuse them), so those are left out of the XML comparisons.
"""

import argparse
import datetime
import json
import math
import plistlib
import random
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

REFERENCE_DATE = datetime.datetime(2001, 1, 1)
FIRST_DATE = datetime.datetime(1, 1, 1)
LAST_DATE = datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)
MAX_DEPTH = 256
XML_CONTROL = {chr(c) for c in range(0x20)} - {"\t", "\n", "\r"}


# ------------------------------------------------------------------------------------------------
# Documents


class Maker:
    """Random values for one document."""

    def __init__(self, rng, binary):
        self.rng = rng
        self.binary = binary
        self.shared = []  # finished containers, to be used again from elsewhere

    def integer(self):
        rng = self.rng
        edges = [0, 1, -1, 255, 256, 65535, 65536, 2**31 - 1, -(2**31) - 1, 2**32,
                 2**63 - 1, -(2**63), 2**63, 2**64 - 1]
        return rng.choice([rng.choice(edges), rng.randint(-1000, 1000),
                           rng.randint(-(2**63), 2**64 - 1)])

    def real(self):
        rng = self.rng
        edges = [0.0, -0.0, 0.1, 1.0, -2.5, 1e300, -1e-300, 5e-324, 2.0**53 + 2, math.inf,
                 -math.inf, math.nan]
        bits = struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0]
        return rng.choice([rng.choice(edges), rng.uniform(-1e6, 1e6), bits])

    def date(self):
        rng = self.rng
        edges = [FIRST_DATE, datetime.datetime(9999, 12, 31, 23, 59, 59), REFERENCE_DATE,
                 datetime.datetime(1932, 12, 13, 20, 45, 51), datetime.datetime(2069, 1, 19, 3, 14, 8),
                 datetime.datetime(1600, 2, 29, 12), datetime.datetime(999, 12, 31, 23, 59, 59)]
        span = int((LAST_DATE - FIRST_DATE).total_seconds())
        moment = rng.choice([rng.choice(edges),
                             FIRST_DATE + datetime.timedelta(seconds=rng.randint(0, span)),
                             REFERENCE_DATE + datetime.timedelta(seconds=rng.randint(-10**9, 10**9))])
        if self.binary and rng.random() < 0.6:
            moment = moment.replace(microsecond=rng.randint(0, 999999))
        return moment

    def text(self):
        rng = self.rng
        pools = ["abcxyz ABC", "0123456789", "<>&\"'; =/", " \t\n\r", "\u00e9\u00fc\u00df",
                 "\u65e5\u672c\u8a9e", "\u0416\u05d0\u0627", "\ufffd\ufeff\u2028",
                 "\U0001f600\U0001f680\U00010348"]
        if self.binary:
            pools.append("\x01\x07\x1b\x1f\x7f")
        chars = [rng.choice(rng.choice(pools)) for _ in range(rng.choice([0, 1, 3, 8, 20]))]
        if self.binary and rng.random() < 0.01:
            chars.insert(rng.randint(0, len(chars)), "\0")
        return "".join(chars)

    def scalar(self):
        rng = self.rng
        kind = rng.randrange(7)
        if kind == 0:
            return rng.random() < 0.5
        if kind == 1:
            return self.integer()
        if kind == 2:
            return self.real()
        if kind == 3:
            return self.date()
        if kind == 4:
            return rng.randbytes(rng.choice([0, 1, 5, 40]))
        return self.text()

    def value(self, depth):
        rng = self.rng
        if depth > 0 and self.shared and rng.random() < 0.1:
            return rng.choice(self.shared)
        if depth >= 5 or rng.random() < 0.55:
            return self.scalar()
        size = rng.choice([0, 0, 1, 2, 4, 7])
        if rng.random() < 0.5:
            made = [self.value(depth + 1) for _ in range(size)]
        else:
            made = {self.text(): self.value(depth + 1) for _ in range(size)}
        self.shared.append(made)
        return made

    def document(self):
        rng = self.rng
        root = [self.value(1) for _ in range(rng.randint(0, 6))]
        if rng.random() < 0.5:
            root = {self.text(): item for item in root}
        if rng.random() < 0.03:
            # At the limit, or past it.
            depth = rng.choice([MAX_DEPTH - 1, MAX_DEPTH, MAX_DEPTH + 40])
            deep = self.scalar()
            for _ in range(depth):
                deep = [deep]
            root = [deep]
        return root


# XML as plistlib writes it (UTF-8), or with a byte-order mark in UTF-8 or UTF-16.
ENCODINGS = [None, "utf-8-sig", "utf-16-le", "utf-16-be"]


def encoded(xml, encoding):
    if encoding is None:
        return xml
    text = xml.decode("utf-8")
    if encoding.startswith("utf-16"):
        text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"', 1)
        return "\ufeff".encode(encoding) + text.encode(encoding)
    return text.encode(encoding)


# ------------------------------------------------------------------------------------------------
# Comparison


def from_bits(bits):
    return struct.unpack(">d", bytes.fromhex(bits))[0]


def decoded(dump):
    """A value of the player's dump as plistlib would hold it."""
    kind, v = dump
    if kind == "b":
        return v
    if kind == "i":
        return int(v)
    if kind == "r":
        return from_bits(v)
    if kind == "d":
        return REFERENCE_DATE + datetime.timedelta(seconds=from_bits(v))  # as plistlib reads it
    if kind == "s":
        return v
    if kind == "x":
        return bytes.fromhex(v)
    if kind == "a":
        return [decoded(item) for item in v]
    if kind == "k":
        return {key: decoded(item) for key, item in v}
    raise ValueError(f"unknown kind in the dump: {dump!r}")


def difference(a, b, where="/"):
    """Where two values differ, with their types; None when they are the same."""
    if type(a) is not type(b):
        return f"{where}: {a!r} against {b!r}"
    if isinstance(a, float):
        same = (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    elif isinstance(a, list):
        if len(a) != len(b):
            return f"{where}: {len(a)} items against {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            if found := difference(x, y, f"{where}{i}/"):
                return found
        return None
    elif isinstance(a, dict):
        if sorted(a) != sorted(b):
            return f"{where}: keys {sorted(a)!r} against {sorted(b)!r}"
        for key in a:
            if found := difference(a[key], b[key], f"{where}{key}/"):
                return found
        return None
    else:
        same = a == b
    return None if same else f"{where}: {a!r} against {b!r}"


def refusals(value):
    """What the player is to refuse the document for: the reasons as its messages word them."""
    reasons = set()

    def walk(v, depth):
        if isinstance(v, str) and "\0" in v:
            reasons.add("NUL character")
        if isinstance(v, (list, dict)):
            if depth + 1 > MAX_DEPTH:
                reasons.add("nested deeper than 256 levels")
                return
            for item in v.items() if isinstance(v, dict) else v:
                if isinstance(item, tuple):
                    walk(item[0], depth + 1)
                    walk(item[1], depth + 1)
                else:
                    walk(item, depth + 1)

    walk(value, 0)
    return reasons


def in_whole_seconds(value):
    if isinstance(value, datetime.datetime):
        return value.replace(microsecond=0)
    if isinstance(value, list):
        return [in_whole_seconds(item) for item in value]
    if isinstance(value, dict):
        return {key: in_whole_seconds(item) for key, item in value.items()}
    return value


def has_xml_control(value):
    if isinstance(value, str):
        return any(c in XML_CONTROL for c in value)
    if isinstance(value, list):
        return any(has_xml_control(item) for item in value)
    if isinstance(value, dict):
        return any(has_xml_control(k) or has_xml_control(v) for k, v in value.items())
    return False


# ------------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("plist_dump")
    parser.add_argument("--seed", type=int, default=20240511)
    parser.add_argument("--count", type=int, default=400)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory(prefix="zz-plist-diff-") as folder:
        cases = []
        for i in range(args.count):
            binary = i % 2 == 1
            maker = Maker(rng, binary)
            document = maker.document()
            data = plistlib.dumps(document, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML,
                                  sort_keys=rng.random() < 0.5)
            if not binary:
                data = encoded(data, rng.choice(ENCODINGS))
            path = Path(folder) / f"{i}.plist"
            path.write_bytes(data)
            reference = plistlib.loads(data)
            cases.append((path, binary, reference, refusals(reference)))

        run = subprocess.run([args.plist_dump] + [str(c[0]) for c in cases], capture_output=True,
                             text=True, check=False)
        lines = run.stdout.split("\n")[:-1]  # text may hold U+2028, a line break to splitlines
        if run.returncode != 0 or len(lines) != len(cases):
            print(f"plist_dump failed (status {run.returncode}):\n{run.stderr}", file=sys.stderr)
            return 1


        failures = []
        counts = {"read": 0, "refused": 0, "written": 0}
        for (path, binary, reference, reasons), line in zip(cases, lines):
            name = f"document {path.stem} ({'binary' if binary else 'XML'}, seed {args.seed})"
            result = json.loads(line)
            if reasons:
                if result[0] != "refused" or not any(r in result[1] for r in reasons):
                    failures.append(f"{name}: expected a refusal ({', '.join(reasons)}), got "
                                    f"{line[:200]}")
                else:
                    counts["refused"] += 1
                continue
            if result[0] != "ok":
                failures.append(f"{name}: refused: {result[1]}")
                continue
            counts["read"] += 1
            if found := difference(decoded(result[1]), reference):
                failures.append(f"{name}, read by the player: {found}")
            _, _, xml_error, binary_error = result
            checks = [("binary", binary_error, Path(f"{path}.bin"), reference)]
            if not has_xml_control(reference):
                checks.append(("XML", xml_error, Path(f"{path}.xml"), in_whole_seconds(reference)))
            for form, error, written, expected in checks:
                if error is not None:
                    failures.append(f"{name}, written by the player as {form}: {error}")
                    continue
                try:
                    back = plistlib.loads(written.read_bytes())
                except Exception as e:  # plistlib's refusals come as several exception types
                    failures.append(f"{name}, written by the player as {form}: plistlib: {e!r}")
                    continue
                if found := difference(back, expected):
                    failures.append(f"{name}, written by the player as {form}: {found}")
                else:
                    counts["written"] += 1

    for failure in failures[:20]:
        print(failure, file=sys.stderr)
    print(f"{len(cases)} documents: {counts['read']} read alike, {counts['refused']} refused as "
          f"expected, {counts['written']} written alike; {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
