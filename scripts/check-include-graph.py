#!/usr/bin/env python3
"""Checks that the folders of a source tree include each other one way only.

The program's subsystems form a stack, each folder including only those
below it: driver, gif, display, textscreen, pc (the modelled PC). The
shared records' header (shared/) includes nothing of the tree and any
program folder may include it. The host (host/: back-ends, host options,
output files, batch rendering, key tables) sits on the PC alone; the PC
never includes the host, and the program's folders never do. Files directly
in the tree (the entries) may include anything.
The program's folders reach the PC through its interface alone (pc/pc.h
and its scan codes), never its own headers. Prints the folder graph, then
every include that breaks the order or passes the interface and any cycle;
exits 1 when there is one, or a folder the order does not place.

Usage: check-include-graph.py [SRC_DIR]   (default: src beside this script)
"""
import os
import re
import sys

STACK = ["driver", "gif", "display", "textscreen", "pc"]
PROGRAM = ["driver", "gif", "display", "textscreen"]

ALLOWED = {folder: set(STACK[i + 1:]) for i, folder in enumerate(STACK)}
for folder in PROGRAM:
    ALLOWED[folder].add("shared")
ALLOWED["shared"] = set()
ALLOWED["host"] = {"pc"}
ALLOWED["."] = None  # anything
# The headers of pc/ the program's folders may include.
INTERFACE = {"pc/pc.h", "pc/scan_codes.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def folder_of(relative_dir):
    """The folder of the order that holds relative_dir, or None."""
    if relative_dir in ("", "."):
        return "."
    best = None
    for folder in ALLOWED:
        if folder == ".":
            continue
        if relative_dir == folder or relative_dir.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def edges_of(src):
    """{(from, to): [file:line, ...]} over every quoted include, the folders
    the order does not place, and the includes that pass the machine's
    interface."""
    edges = {}
    unplaced = set()
    past_interface = []
    for root, _dirs, files in os.walk(src):
        relative_dir = os.path.relpath(root, src)
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            here = folder_of(relative_dir)
            if here is None:
                unplaced.add(relative_dir)
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    target_dir = os.path.dirname(target) if "/" in target else relative_dir
                    there = folder_of(target_dir)
                    if there is None:
                        unplaced.add(target_dir)
                        continue
                    if there == here:
                        continue
                    where = "%s:%d" % (os.path.relpath(path, src), number)
                    if here in PROGRAM and there == "pc" and target not in INTERFACE:
                        past_interface.append((where, here, target))
                    edges.setdefault((here, there), []).append(where)
    return edges, unplaced, past_interface


def find_cycle(edges):
    """One cycle of the folder graph as a list of folders, or None."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    state = {}
    trail = []

    def visit(node):
        state[node] = "open"
        trail.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        trail.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    if not os.path.isdir(src):
        print("check-include-graph: no folder %s" % src)
        return 2
    edges, unplaced, past_interface = edges_of(src)
    for (a, b), places in sorted(edges.items()):
        print("%-14s -> %-14s %d" % (a, b, len(places)))
    faults = 0
    for folder in sorted(unplaced):
        print("folder %s has no place in the order: add it to check-include-graph.py" % folder)
        faults += 1
    for (a, b), places in sorted(edges.items()):
        allowed = ALLOWED[a]
        if allowed is not None and b not in allowed:
            for where in places:
                print("%s: %s includes %s, against the order" % (where, a, b))
                faults += 1
    for where, folder, target in past_interface:
        print("%s: %s includes %s, not the PC's interface" % (where, folder, target))
        faults += 1
    cycle = find_cycle(edges)
    if cycle:
        print("cycle: " + " -> ".join(cycle))
        faults += 1
    if faults:
        return 1
    print("no cycle; every include follows the order and the PC's interface")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
