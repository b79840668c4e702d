#!/usr/bin/env python3
"""Checks the layering of the source tree: a file may include only headers of
its own layer or of a lower one. Prints every violation and exits non-zero."""
import pathlib
import re
import sys

# Layers bottom up, each with the path prefixes (relative to src/) that belong
# to it. A file belongs to the first layer with the longest matching prefix.
LAYERS = [
    ("win", ["platform/win/"]),
    ("lumen", ["platform/lumen/"]),
    ("fulcrum", ["platform/fulcrum/"]),
    ("utp", ["utp/"]),
    ("protocol", ["Protocol/", "UdpPacket"]),
    ("udp", ["UdpSocketManager", "ManagerWrap", "Protocol/RXPeerSession"]),
    ("lan", ["LANBroadcast/"]),
    # DAEvents.h (the DA event ids and the listener interface) sits in the root
    # folder with the controller, but the peer queues below it listen too.
    ("peer", ["Peer/", "DAEvents"]),
    ("core", [""]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path: str) -> int:
    best, best_len = None, -1
    for index, (_, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if path.startswith(prefix) and len(prefix) > best_len:
                best, best_len = index, len(prefix)
    return best


def main(src: pathlib.Path) -> int:
    problems = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".hpp", ".cpp", ".cc"):
            continue
        own = layer_of(file.relative_to(src).as_posix())
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if not (src / target).exists():
                continue  # a file next to the includer or a generated header
            if layer_of(target) > own:
                problems.append(f"{file.relative_to(src)}:{number}: {LAYERS[own][0]} includes "
                                f"{target} of the higher layer {LAYERS[layer_of(target)][0]}")
    for problem in problems:
        print(problem)
    print(f"{len(problems)} layering violations")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
