#!/usr/bin/env python3
"""Fails on a quoted include of a target that the including file's target does not declare.

Usage: check-includes.py BUILD_DIR [--source DIR]

Reads BUILD_DIR/zeb-include-map.txt, which CMake writes at configure time: every
target with its folder, sources, dependencies and include links. A file belongs to
the targets that list it as a source; otherwise to the library of the deepest
folder above it that holds targets (or to all targets of that folder when it holds
no library). Each #include "..." must then resolve, as the compiler resolves it, to
a file of the target itself or of a target it links (directly, or through the
PUBLIC dependencies of what it links). An include that no target provides (a
system or package header) is not checked. --source checks another copy of the
source tree against the same map.
"""

import argparse
import os
import re
import sys

EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
MAP_NAME = "zeb-include-map.txt"


class Target:
    def __init__(self, name, kind, folder):
        self.name = name
        self.kind = kind
        self.folder = folder
        self.sources = []
        self.links = []
        self.public = []
        self.roots = []  # (include path, file or folder), relative to the source folder

    @property
    def is_library(self):
        return self.kind != "EXECUTABLE"


def read_map(path):
    targets = {}
    source_dir = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "source-dir":
                source_dir = line.split(" ", 1)[1].strip()
            elif words[0] == "target":
                targets[words[1]] = Target(words[1], words[2], os.path.normpath(words[3]))
            elif words[0] == "source":
                targets[words[1]].sources.append(os.path.normpath(words[2]))
            elif words[0] == "link":
                targets[words[1]].links.append(words[2])
            elif words[0] == "public":
                targets[words[1]].public.append(words[2])
            elif words[0] == "root":
                targets[words[1]].roots.append((words[2], os.path.normpath(words[3])))
    return source_dir, targets


def allowed_targets(targets):
    """For each target: itself, what it links, and their PUBLIC dependencies, transitively."""
    public_closure = {}

    def closure(name, seen):
        if name in public_closure:
            return public_closure[name]
        result = {name}
        for dep in targets[name].public:
            if dep not in seen:
                result |= closure(dep, seen | {dep})
        public_closure[name] = result
        return result

    allowed = {}
    for name, t in targets.items():
        result = {name}
        for dep in t.links:
            result |= closure(dep, {dep})
        allowed[name] = result
    return allowed


class Owners:
    """Which targets a file (a path relative to the source folder) belongs to."""

    def __init__(self, targets):
        self.listed = {}
        for t in targets.values():
            for s in t.sources:
                self.listed.setdefault(s, set()).add(t.name)
        for t in targets.values():
            for _, real in t.roots:
                if os.path.splitext(real)[1] in EXTENSIONS:
                    self.listed.setdefault(real, set()).add(t.name)
        self.by_folder = {}
        for t in targets.values():
            if t.folder != ".":
                self.by_folder.setdefault(t.folder, []).append(t)

    def of(self, rel):
        if rel in self.listed:
            return self.listed[rel]
        folder = os.path.dirname(rel)
        while folder:
            here = self.by_folder.get(folder)
            if here:
                libraries = [t.name for t in here if t.is_library]
                return set(libraries or [t.name for t in here])
            folder = os.path.dirname(folder)
        return set()


def files_to_check(source_dir, owners):
    files = set(s for s in owners.listed if s.endswith(EXTENSIONS))
    for folder in owners.by_folder:
        for dirpath, _, names in os.walk(os.path.join(source_dir, folder)):
            for n in names:
                if n.endswith(EXTENSIONS):
                    files.add(os.path.relpath(os.path.join(dirpath, n), source_dir))
    return sorted(f for f in files if os.path.isfile(os.path.join(source_dir, f)))


def providers(source_dir, targets, include):
    """The targets whose include root resolves the include."""
    found = set()
    for t in targets.values():
        for path, real in t.roots:
            if include == path:
                file = real
            elif include.startswith(path + "/"):
                file = os.path.join(real, include[len(path) + 1:])
            else:
                continue
            if os.path.isfile(os.path.join(source_dir, file)):
                found.add(t.name)
    return found


def check(source_dir, targets):
    allowed = allowed_targets(targets)
    owners = Owners(targets)
    # The first folders of the include roots: an include below one of them must resolve.
    prefixes = {path.split("/")[0] for t in targets.values() for path, _ in t.roots}
    errors = []
    for rel in files_to_check(source_dir, owners):
        own = owners.of(rel)
        # A listed file is compiled by each target that lists it: each must declare what it
        # includes. A header that only its folder places is checked against the folder's targets.
        groups = [{o} for o in sorted(own)] if rel in owners.listed else [own] if own else []
        with open(os.path.join(source_dir, rel), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m or not groups:
                continue
            include = m.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(rel), include))
            if os.path.isfile(os.path.join(source_dir, beside)):
                reached = owners.of(beside)
            else:
                reached = providers(source_dir, targets, include)
                if not reached:
                    if include.split("/")[0] in prefixes:
                        errors.append((rel, number, include, set(), own))
                    continue
            for group in groups:
                may = set().union(*(allowed[o] for o in group))
                if reached and not reached & may:
                    errors.append((rel, number, include, reached, group))
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--source", help="source folder to check (default: the build's own)")
    args = parser.parse_args()
    map_path = os.path.join(args.build_dir, MAP_NAME)
    if not os.path.isfile(map_path):
        print(f"check-includes: {map_path} not found; configure the build first", file=sys.stderr)
        return 2
    source_dir, targets = read_map(map_path)
    source_dir = args.source or source_dir
    errors = check(source_dir, targets)
    for rel, number, include, reached, own in errors:
        if reached:
            print(f'{rel}:{number}: #include "{include}" is in {" or ".join(sorted(reached))}, '
                  f'which {" / ".join(sorted(own))} does not declare as a dependency',
                  file=sys.stderr)
        else:
            print(f'{rel}:{number}: #include "{include}" is no file of any include root',
                  file=sys.stderr)
    if errors:
        print(f"check-includes: {len(errors)} include(s) failed: declare the target that holds "
              "the header as a dependency in the including target's CMakeLists.txt",
              file=sys.stderr)
        return 1
    print(f"check-includes: {len(targets)} targets, every include declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
