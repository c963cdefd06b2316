#!/usr/bin/env python3
"""Fails when an include inside src/core points up the layer table of docs/ARCHITECTURE.md.

The table lists each folder of src/core with a rank. A file may include headers of its own
folder and of folders with a lower rank; a folder of the same rank is a peer and is off limits
too. Each service under services/ is a folder of its own: it may use the shared pieces directly
in services/ but never another service. A folder that is not in the table fails, so that a new
folder gets its place on purpose. Two pieces that include each other where a header takes part
(B.h includes A.h while A.h or A.cpp includes B.h) fail as well, even inside one folder: the
headers then no longer say which piece stands on which. Two sources that each use the other's
header are left alone.

usage: check-core-layers.py SOURCE_ROOT
"""
import os
import re
import sys

TABLE_HEADING = "## Layers inside core"
# Pairs that still include each other, with what ends it. An entry that no longer applies fails
# too, so that the list only shrinks.
KNOWN_PAIRS = {
    ("queue/FileQueue", "queue/FolderScan"):
        "FileQueue::AddFolder's blocking walk; goes when adding has one implementation",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table(doc_path):
    """{folder: rank} from the first table under TABLE_HEADING."""
    try:
        with open(doc_path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        sys.exit(f"core_layers: cannot read the layer table: {e}")
    start = text.find(TABLE_HEADING)
    if start < 0:
        sys.exit(f"core_layers: {doc_path} has no '{TABLE_HEADING}' section")
    ranks = {}
    in_table = False
    for line in text[start:].splitlines()[1:]:
        if line.startswith("|"):
            in_table = True
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 2 or not cells[0].isdigit():
                continue  # the heading row and its rule
            for folder in re.findall(r"`([a-z0-9_/]+)/?`", cells[1]):
                ranks[folder.rstrip("/")] = int(cells[0])
        elif in_table:
            break
    if not ranks:
        sys.exit(f"core_layers: the '{TABLE_HEADING}' section of {doc_path} has no table rows")
    return ranks


def unit_of(rel):
    """The folder a core path belongs to: 'net', or 'services/flickr' for a service's own files."""
    parts = rel.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "services" and len(parts) >= 3:
        return "services/" + parts[1]
    return parts[0]


def rank_of(unit, ranks):
    return ranks.get(unit.split("/")[0])


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    core = os.path.join(root, "src", "core")
    ranks = read_table(os.path.join(root, "docs", "ARCHITECTURE.md"))
    errors = []

    files = []
    for folder, _, names in os.walk(core):
        for name in names:
            if name.endswith((".h", ".cpp")):
                files.append(os.path.relpath(os.path.join(folder, name), core).replace(os.sep, "/"))
    files.sort()

    unknown = sorted({f.split("/")[0] for f in files if "/" in f and f.split("/")[0] not in ranks})
    for folder in unknown:
        errors.append(f"src/core/{folder}/ is not in the layer table ('{TABLE_HEADING}' in "
                      f"docs/ARCHITECTURE.md): add a row that says which folders it stands on")

    edges = {}  # piece (path without extension) -> {piece it includes: included from a header}
    for rel in files:
        unit = unit_of(rel)
        if unit is None or rank_of(unit, ranks) is None:
            continue
        with open(os.path.join(core, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        piece = os.path.splitext(rel)[0]
        for target in INCLUDE.findall(text):
            if not os.path.isfile(os.path.join(core, target)):
                continue  # not a core header (the program's own, or a library's)
            to_piece = os.path.splitext(target)[0]
            if to_piece != piece:
                out = edges.setdefault(piece, {})
                out[to_piece] = out.get(to_piece, False) or rel.endswith(".h")
            to_unit = unit_of(target)
            if to_unit is None or to_unit == unit:
                continue
            if rank_of(to_unit, ranks) is None:
                continue  # reported above
            if unit.startswith("services/") and to_unit == "services":
                continue  # a service uses the shared service pieces
            mine, theirs = rank_of(unit, ranks), rank_of(to_unit, ranks)
            if theirs < mine:
                continue
            how = "a peer of the same rank" if theirs == mine else "a folder above it"
            errors.append(f"src/core/{rel} includes \"{target}\": {to_unit}/ (rank {theirs}) is {how} "
                          f"for {unit}/ (rank {mine})")

    # Two pieces that include each other, a header taking part.
    pairs = set()
    for a in sorted(edges):
        for b, from_header in sorted(edges[a].items()):
            if a < b and a in edges.get(b, {}) and (from_header or edges[b][a]):
                pairs.add((a, b))
    for a, b in sorted(pairs - set(KNOWN_PAIRS)):
        errors.append(f"src/core/{a} and src/core/{b} include each other: move what both need "
                      f"into a header of its own")
    pieces = {os.path.splitext(f)[0] for f in files}
    for a, b in sorted(set(KNOWN_PAIRS) - pairs):
        if a not in pieces or b not in pieces:
            continue  # a tree without them (the check's own tests)
        errors.append(f"src/core/{a} and src/core/{b} no longer include each other: remove them "
                      f"from KNOWN_PAIRS in scripts/check-core-layers.py")

    if errors:
        print("core_layers: includes that break the layer table:", file=sys.stderr)
        for e in errors:
            print("  " + e, file=sys.stderr)
        return 1
    print(f"core_layers: {len(files)} files, {len(ranks)} folders in the table, no include points up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
