#!/usr/bin/python3
"""Compares the ARFs of two versions, file by file.

    bench/compare-arfs.py OLD_DIR NEW_DIR

For every *.arf in OLD_DIR, the file of the same name in NEW_DIR must hold
the same HDUs with the same header cards, those of IGNORED aside, and the
same data, byte for byte. Prints one line per file and exits
with 1 when any file differs or is missing (bench/run-bench.py --keep-arfs
writes such directories).

Only the Python standard library is used.
"""

import os
import sys

BLOCK = 2880
# The cards in which two runs writing the same ARF differ: the checksums
# (their comments hold the time of writing) and the run's own history, which
# names the program's version and the run's files as they were given
# (CREATOR, PHAFILE with its CONTINUE and LONGSTRN cards, HISTORY).
IGNORED = ("CHECKSUM", "DATASUM", "CREATOR", "PHAFILE", "CONTINUE", "LONGSTRN", "HISTORY")


def read_hdus(path):
    """Per HDU: its header cards (each without its trailing blanks, blank
    cards left out), the values of its keywords as written (quotes kept) and
    its data bytes."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    found = []
    while at < len(data):
        cards = []
        values = {}
        ended = False
        while not ended:
            block = data[at:at + BLOCK]
            if len(block) < BLOCK:
                raise ValueError("%s: a header ends early" % path)
            at += BLOCK
            for i in range(0, BLOCK, 80):
                card = block[i:i + 80].decode("ascii", errors="replace")
                key = card[:8].strip()
                if key == "END":
                    ended = True
                    break
                if card[8:10] == "= ":
                    values[key] = card[10:].split("/")[0].strip()
                if key:
                    cards.append(card.rstrip())
        size = 0
        naxis = int(values.get("NAXIS", "0"))
        if naxis > 0:
            size = abs(int(values["BITPIX"])) // 8
            for n in range(1, naxis + 1):
                size *= int(values["NAXIS%d" % n])
            size = (size + int(values.get("PCOUNT", "0"))) * int(values.get("GCOUNT", "1"))
        found.append((cards, values, data[at:at + size]))
        at += (size + BLOCK - 1) // BLOCK * BLOCK
    return found


def hdus(path):
    """Per HDU: its header cards without the ignored ones, and its data bytes."""
    return [([card for card in cards if card[:8].strip() not in IGNORED], data)
            for cards, _, data in read_hdus(path)]


def difference(old_path, new_path):
    """What differs between the two files, or ""."""
    old, new = hdus(old_path), hdus(new_path)
    if len(old) != len(new):
        return "%d HDUs against %d" % (len(old), len(new))
    for n, ((old_cards, old_data), (new_cards, new_data)) in enumerate(zip(old, new), start=1):
        if old_cards != new_cards:
            changed = [c for c in new_cards if c not in old_cards] + [c for c in old_cards if c not in new_cards]
            return "HDU %d: header cards differ: %s" % (n, changed[:4])
        if old_data != new_data:
            return "HDU %d: the data differ" % n
    return ""


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    old_dir, new_dir = sys.argv[1:]
    names = sorted(n for n in os.listdir(old_dir) if n.endswith(".arf"))
    if not names:
        sys.exit("compare-arfs: no .arf files in " + old_dir)
    failed = False
    for name in names:
        new_path = os.path.join(new_dir, name)
        why = difference(os.path.join(old_dir, name), new_path) if os.path.exists(new_path) else "missing"
        print("%-24s %s" % (name, why or "same"))
        failed = failed or bool(why)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
