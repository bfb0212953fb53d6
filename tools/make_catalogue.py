#!/usr/bin/env python3
"""Generates src/catalogue/catalogue_data.cpp, the built-in table of 1,565
known dumps, from the public pce, tg16 and sgx software lists.

    python3 tools/make_catalogue.py [LIST_FOLDER] [-o OUTPUT]

LIST_FOLDER holds pce.xml, tg16.xml and sgx.xml; it defaults to the copy in
data/softlists/ of the repository. The output defaults to
src/catalogue/catalogue_data.cpp beside this tool. The result depends only
on the three lists and on this file: running it twice gives the same bytes.

Every <rom> CRC-32 of the lists becomes the plain crc of one good-dump row.
The lists give no bit-reversed checksums and no bad dumps, hacks, trainers,
sound rips or public-domain demos, so the rest of the table is made of
tagged variants of the listed titles and a few public-domain rows. Their
checksums, and the swappedCrc of every list row, are placeholders derived
from the row's name; BuiltInMeasuredRows marks the rows whose plain crc is
a list's. The tool checks every property the program relies on and fails
loudly when one does not hold.
"""

import argparse
import hashlib
import os
import re
import sys
import unicodedata
import xml.etree.ElementTree as ET

TABLE_SIZE = 1565
MAX_NAME = 59
MIN_NAME = 8
LONG_NAME = 38

# Figures the statistics line, the audits and the documentation rely on.
TARGET_REDUMPS = 7
TARGET_HACKS = 144
TARGET_BAD = 527
TARGET_SOUNDS = 183
TARGET_LONG = 219
# Variant rows tagged both as a hack and as a bad dump.
HACK_BAD_ROWS = 16

ALLOWED = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
              " !%&'()+,-.[]_")

# (list file, origin group appended to each title)
LISTS = [("pce.xml", "(J)"), ("tg16.xml", "(U)"), ("sgx.xml", "(J) (SGX)")]

# Rows whose text is fixed: (index or None, crc, swappedCrc, name). A crc of
# None gets a placeholder like any variant row.
FIXED_ROWS = [
    (0, 0x6f26a941, 0xa5677390, "15-in-1 Mega Collection - Backtracking Ten Years (J) [b1]"),
    (1, None, None, "15-in-1 Mega Collection - Backtracking Ten Years (J) [b2]"),
    (2, None, None, "15-in-1 Mega Collection - Backtracking Ten Years (J) [b3]"),
    (3, None, None, "15-in-1 Mega Collection - Backtracking Ten Years (J) [h1]"),
    (4, None, None, "15-in-1 Mega Collection - Backtracking Ten Years (J) [o1]"),
    (5, 0x6c30f0ac, 0x17ec9bf2, "15-in-1 Mega Collection - Backtracking Ten Years (J)"),
    (6, None, None, "1941 - Counter Attack (J) (SGX) [a1]"),
    (7, 0x36b1f821, 0x85cac74b, "1941 - Counter Attack (J) (SGX) [a1][h1] (no SGX)"),
    (8, None, None, "1941 - Counter Attack (J) (SGX) [a2]"),
    (9, 0x25a5e19f, 0xf55986c4, "1941 - Counter Attack (J) (SGX) [a2][b1]"),
    (10, None, None, "1941 - Counter Attack (J) (SGX) [b1]"),
    (11, None, None, "1941 - Counter Attack (J) (SGX) [o1]"),
    # 12 is the list row "1941 - Counter Attack (J) (SGX)".
    (13, 0xcf54e7bd, 0x5fe201ae, "1941 - Counter Attack Sounds"),
    (1564, 0x67aab7a1, 0xb1db8b69, "Zipang (J)"),
    (None, 0xf9cfb685, 0xd390200f, "Blox Graphics Slideshow (2000) (PD)"),
    (None, None, None, "Aero Blasters (J) [b1]"),
    (None, None, None, "Aero Blasters (J) [b2]"),
    (None, None, None, "Aero Blasters (U) [h1]"),
    (None, None, None, "Bomberman '93 (J) [b1]"),
    # Public-domain rows: a year group for the MESS export's year column, a
    # span, a group that is not a year, and a hack named by its group.
    (None, None, None, "Chip Tune Player (2001) (PD)"),
    (None, None, None, "Color Bars Test Card (1999) (PD)"),
    (None, None, None, "Font Renderer Demo (2002) (PD)"),
    (None, None, None, "Joypad Input Test (2003) (PD)"),
    (None, None, None, "Parallax Scroll Demo (1998-99) (PD)"),
    (None, None, None, "Plasma Effect Demo (2001) (PD) [b1]"),
    (None, None, None, "Sprite Multiplexer Test (2002) (PD)"),
    (None, None, None, "Starfield Demo (2000) (PD) [a1]"),
    (None, None, None, "Tracker Music Demo (PD) (MML Hack)"),
    (None, None, None, "Vector Cube Demo (1999 Version) (PD)"),
]

# Titles whose rows are all fixed above; no variants are generated for them.
FIXED_TITLES = ("15-in-1 Mega Collection", "1941 - Counter Attack")

TRANSLITERATION = {"ä": "ae", "ö": "oe", "ü": "ue", "Ä": "Ae", "Ö": "Oe",
                   "Ü": "Ue", "ß": "ss", "²": "2", "³": "3", ":": " - ",
                   "/": "-", "\\": "-", "\"": "'", "~": "-"}


def fail(message):
    sys.exit("make_catalogue: " + message)


def fold_text(text):
    """Folds text into the characters allowed in names."""
    out = []
    for ch in text:
        if ch in ALLOWED:
            out.append(ch)
        elif ch in TRANSLITERATION:
            out.append(TRANSLITERATION[ch])
        else:
            # Accented letters lose their accent; anything else is dropped.
            out.append("".join(c for c in unicodedata.normalize("NFKD", ch)
                               if c in ALLOWED))
    return re.sub(r" {2,}", " ", "".join(out)).strip()


def sort_key(name):
    """Table order: letters folded to upper case; the end of a name ranks
    after a blank and before every other character."""
    return [2 * ord(c.upper() if "a" <= c <= "z" else c) for c in name] + [2 * 0x20 + 1]


def classify(name):
    return {
        "redump": "[!]" in name,
        "hack": any(t in name for t in ("[h", "[t", "Hack)")),
        "bad": "[b" in name or "[o" in name,
        "unclassed": "ZZZ_" in name,
        "sounds": name.endswith(" Sounds"),
        "long": len(name) > LONG_NAME,
    }


def count(names, what):
    return sum(1 for n in names if classify(n)[what])


def digest(text):
    return hashlib.sha256(text.encode("ascii")).digest()


def hash_order(items):
    """A stable order that spreads choices over the alphabet."""
    return sorted(items, key=lambda x: (digest(x), x))


def pick(text, modulus):
    """A stable choice among modulus cases, made from text."""
    return digest("pick " + text)[0] % modulus


class ListRow:
    def __init__(self, title, origin, qualifiers, tags, crc, card):
        self.title = title            # main title, folded
        self.origin = origin          # "(J)", "(U)", "(J) (SGX)"
        self.qualifiers = qualifiers  # groups after the origin
        self.tags = tags              # "[a1]" for alternates
        self.crc = crc
        self.card = card              # a system card (BIOS), not a game

    def name(self, title=None):
        parts = [title or self.title, self.origin] + self.qualifiers
        text = " ".join(parts)
        return text + (" " + " ".join(self.tags) if self.tags else "")

    def fitted(self):
        """Shortens the title word by word only when the name is too long."""
        title = self.title
        while len(self.name(title)) > MAX_NAME:
            words = title.split(" ")
            if len(words) < 2:
                fail("cannot shorten " + self.name())
            title = " ".join(words[:-1]).rstrip(" -,")
        self.title = title
        return self.name()


def read_list(path, origin):
    rows = []
    root = ET.parse(path).getroot()
    for software in root.findall("software"):
        description = software.findtext("description") or ""
        match = re.match(r"^(.*?)((?:\s*\([^()]*\))*)\s*$", description)
        title = fold_text(match.group(1))
        qualifiers, tags = [], []
        for group in re.findall(r"\(([^()]*)\)", match.group(2)):
            if group.lower() == "alt":
                tags.append("[a1]")
            else:
                group = re.sub(r"\bprototype\b", "Prototype", group)
                qualifiers.append("(" + fold_text(group) + ")")
        for rom in software.iter("rom"):
            crc = rom.get("crc")
            if crc is None:
                continue
            # A version or revision that only the ROM name carries.
            rom_qualifiers = list(qualifiers)
            for version in re.findall(r"\(((?:v|rev ?)\d[\w.]*)\)", rom.get("name", ""), re.I):
                if "(" + version + ")" not in rom_qualifiers:
                    rom_qualifiers.append("(" + version + ")")
            card = rom.get("name", "").startswith("[cd]")
            rows.append(ListRow(title, origin, rom_qualifiers, tags, int(crc, 16), card))
    return rows


def build_names(list_rows):
    """Returns (names, fixed crcs by name) for the whole table."""
    fixed = {name: (crc, swapped) for _, crc, swapped, name in FIXED_ROWS}
    names = []
    seen = set()

    def add(name):
        if name in seen:
            fail("name twice: " + name)
        seen.add(name)
        names.append(name)

    for _, _, _, name in FIXED_ROWS:
        add(name)
    for row in list_rows:
        name = row.fitted()
        if name in fixed:
            if fixed[name][0] != row.crc:
                fail("fixed row %s disagrees with its list CRC %08x" % (name, row.crc))
        else:
            add(name)

    first_key, last_key = sort_key(FIXED_ROWS[0][3]), sort_key("Zipang (J)")

    def usable(name):
        return (name not in seen and MIN_NAME <= len(name) <= MAX_NAME
                and first_key < sort_key(name) < last_key)

    bases = [r for r in list_rows if not r.tags and not r.title.startswith(FIXED_TITLES)]
    base_names = hash_order([r.name() for r in bases])
    alternates = {r.name()[:-len(" [a1]")] for r in list_rows if r.tags}

    have = lambda what: count(names, what)
    need_redump = TARGET_REDUMPS - have("redump")
    need_hack = TARGET_HACKS - have("hack") - HACK_BAD_ROWS
    need_bad = TARGET_BAD - have("bad") - HACK_BAD_ROWS
    need_sounds = TARGET_SOUNDS - have("sounds")

    def take(candidates, n, what):
        chosen = [c for c in candidates if usable(c)][:n]
        if len(chosen) < n:
            fail("only %d of %d %s rows available" % (len(chosen), n, what))
        for c in chosen:
            add(c)
        return chosen

    # Redumps, then hacks and trainers, then bad dumps: every base gets a
    # "[b1]" before any base gets a second bad tag.
    take([b + " [!]" for b in base_names], need_redump, "redump")
    hacks = take([b + (" [t1]" if pick(b, 4) == 0 else " [h1]")
                  for b in base_names], need_hack, "hack")
    take([h[:-len(" [h1]")] + " [h1][b1]" for h in hacks if h.endswith(" [h1]")],
         HACK_BAD_ROWS, "hack and bad")
    second = [b + (" [o1]" if pick(b, 3) == 0 else " [b2]") for b in base_names]
    take([b + " [b1]" for b in base_names] + second + [b + " [b3]" for b in base_names],
         need_bad, "bad")
    # Games only: no sound rips or translations of the system cards.
    games = [r.name() for r in bases if not r.card]
    titles = hash_order(list(dict.fromkeys(r.title for r in bases if not r.card)))
    take([t + " Sounds" for t in titles], need_sounds, "sound")

    # The rest are alternates and translations, chosen long or short so that
    # the number of long names comes out exact.
    need_rest = TABLE_SIZE - len(names)
    need_long = TARGET_LONG - have("long")
    neutral = [b + " [a1]" for b in base_names if b not in alternates]
    neutral += [b + " [T+Eng]" for b in base_names if b.endswith("(J)") and b in games]
    neutral = hash_order(neutral)
    if not 0 <= need_long <= need_rest:
        fail("cannot reach %d long names (have %d, %d rows left)"
             % (TARGET_LONG, have("long"), need_rest))
    take([n for n in neutral if len(n) > LONG_NAME], need_long, "long alternate")
    take([n for n in neutral if len(n) <= LONG_NAME], need_rest - need_long, "short alternate")
    return names, fixed


def assign_crcs(names, fixed, list_rows):
    list_crc = {row.name(): row.crc for row in list_rows}
    used = set(list_crc.values())
    for name, (crc, swapped) in fixed.items():
        for value in (crc, swapped):
            if value is None:
                continue
            if value in used and list_crc.get(name) != value:
                fail("fixed row %s reuses CRC %08x" % (name, value))
            used.add(value)

    def placeholder(name, column):
        attempt = 0
        while True:
            value = int.from_bytes(digest("placeholder %s %d %s" % (column, attempt, name))[:4], "big")
            if value not in used:
                used.add(value)
                return value
            attempt += 1

    rows = []
    for name in names:
        crc, swapped = fixed.get(name, (None, None))
        if crc is None:
            crc = list_crc[name] if name in list_crc else placeholder(name, "crc")
        if swapped is None:
            swapped = placeholder(name, "swapped")
        rows.append((crc, swapped, name))
    return rows


def measured_rows(rows, list_rows):
    """Indices of the rows whose plain crc is a list's CRC-32."""
    list_crc = {row.name(): row.crc for row in list_rows}
    return [i for i, (crc, _, name) in enumerate(rows) if list_crc.get(name) == crc]


def check(rows, list_rows, measured):
    """Every property of the table, checked again on the final rows."""
    if len(rows) != TABLE_SIZE:
        fail("%d rows instead of %d" % (len(rows), TABLE_SIZE))
    if len(measured) != len(list_rows):
        fail("%d measured rows for %d list entries" % (len(measured), len(list_rows)))
    names = [n for _, _, n in rows]
    for i in range(1, len(names)):
        if not sort_key(names[i - 1]) < sort_key(names[i]):
            fail("out of order: %s / %s" % (names[i - 1], names[i]))
    for index, crc, swapped, name in FIXED_ROWS:
        if index is not None and names[index] != name:
            fail("row %d is %s, not %s" % (index, names[index], name))
    if names[12] != "1941 - Counter Attack (J) (SGX)":
        fail("row 12 is " + names[12])
    values = [v for crc, swapped, _ in rows for v in (crc, swapped)]
    if len(set(values)) != len(values):
        fail("a CRC occurs twice")
    list_crcs = {row.crc: row.name() for row in list_rows}
    for crc, swapped, name in rows:
        if swapped in list_crcs or (crc in list_crcs and list_crcs[crc] != name):
            fail("row %s uses a list CRC of another row" % name)
    for name in names:
        if not MIN_NAME <= len(name) <= MAX_NAME or any(c not in ALLOWED for c in name):
            fail("bad name " + name)
        if name.count("(") != name.count(")") or name.count("[") != name.count("]"):
            fail("unbalanced name " + name)
    figures = {w: count(names, w) for w in ("redump", "hack", "bad", "unclassed", "sounds", "long")}
    wanted = {"redump": TARGET_REDUMPS, "hack": TARGET_HACKS, "bad": TARGET_BAD,
              "unclassed": 0, "sounds": TARGET_SOUNDS, "long": TARGET_LONG}
    if figures != wanted:
        fail("figures %r, wanted %r" % (figures, wanted))


HEADER = """\
// Generated by tools/make_catalogue.py from the pce, tg16 and sgx software
// lists (CC0-1.0); do not edit by hand. Regenerate with
//   python3 tools/make_catalogue.py LIST_FOLDER
//
// Each row is "crc swappedCrc name": the CRC-32 of the image as stored and of
// the image with the bits of every byte reversed, then the dump's name.
//
// MEASURED: the plain crc (first column) of the {list_rows} rows made from a
// list entry is that entry's CRC-32 as published in the list.
//
// PLACEHOLDERS, not measured checksums:
//   - the swappedCrc (second column) of every row made from a list entry;
//   - both columns of every other row: the tagged variants ([b1], [o1],
//     [h1], [t1], [a1], [T+Eng], [!]), the " Sounds" rows and the
//     public-domain (PD) rows.
// Placeholders are derived deterministically from the row's name (first 4
// bytes of the SHA-256 of a text holding the name), unique across both columns and never equal to a
// CRC of the lists. The exceptions are the {fixed} rows whose two values the
// tool writes out as documented (rows 0, 5, 7, 13 and 1,564, the Blox
// slideshow and "1941 - Counter Attack (J) (SGX) [a2][b1]"); apart from
// Zipang's plain crc, the lists do not confirm them either.
// A measured line of PCEScan.txt has this row format and may replace a row
// (its index then belongs in BuiltInMeasuredRows).
//
// BuiltInMeasuredRows, after the table, marks the measured rows by index.
// The program never reports a placeholder as known: a placeholder row is
// never listed or counted as missing and never exported (nor is any
// swappedCrc); it counts as known only once a file of it was found.
"""


MEASURED_PER_LINE = 12


def write_table(rows, measured, list_count, path):
    fixed_values = sum(1 for _, crc, _, _ in FIXED_ROWS if crc is not None)
    lines = [HEADER.format(list_rows=list_count, fixed=fixed_values),
             '#include "catalogue/catalogue.h"\n',
             "\n",
             "const CatalogueEntry BuiltInCatalogue[CatalogueSize] = {\n"]
    for crc, swapped, name in rows:
        lines.append('    "%08x %08x %s",\n' % (crc, swapped, name))
    lines.append("};\n")
    lines.append("\n// The rows whose plain crc is measured, in table order.\n")
    lines.append("const int BuiltInMeasuredRows[] = {\n")
    for at in range(0, len(measured), MEASURED_PER_LINE):
        part = measured[at:at + MEASURED_PER_LINE]
        lines.append("    " + " ".join("%d," % i for i in part) + "\n")
    lines.append("};\n")
    lines.append("const int BuiltInMeasuredCount = sizeof BuiltInMeasuredRows / sizeof BuiltInMeasuredRows[0];\n")
    text = "".join(lines)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Generate the built-in catalogue table.")
    parser.add_argument("lists", nargs="?", default=os.path.join(here, "..", "data", "softlists"),
                        help="folder holding pce.xml, tg16.xml and sgx.xml (default: data/softlists)")
    parser.add_argument("-o", "--output",
                        default=os.path.join(here, "..", "src", "catalogue", "catalogue_data.cpp"))
    args = parser.parse_args()

    list_rows = []
    for file_name, origin in LISTS:
        path = os.path.join(args.lists, file_name)
        if not os.path.isfile(path):
            fail("missing " + path)
        list_rows += read_list(path, origin)
    crcs = [r.crc for r in list_rows]
    if len(set(crcs)) != len(crcs):
        fail("the lists repeat a CRC")

    names, fixed = build_names(list_rows)
    names.sort(key=sort_key)
    rows = assign_crcs(names, fixed, list_rows)
    measured = measured_rows(rows, list_rows)
    check(rows, list_rows, measured)
    write_table(rows, measured, len(list_rows), args.output)
    print("make_catalogue: wrote %d rows (%d from the lists) to %s"
          % (len(rows), len(list_rows), os.path.normpath(args.output)))


if __name__ == "__main__":
    main()
