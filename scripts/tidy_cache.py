"""Which translation units under src/ clang-tidy must look at again.

A unit's key is a SHA-256 over what its findings can depend on: the clang-tidy
version (as `clang-tidy-14 --version` gives it, less the host CPU it names: the findings
do not depend on the machine, and another CPU would make every unit look changed),
`.clang-tidy`, the unit's compile command, the path and content of every file
of the checkout it includes, and the path alone of every other file it includes (system
headers, as the compiler's dependency list names them). Paths inside the repository are
taken relative to it, so a key is the same in any checkout. The record
(`scripts/tidy-clean.txt`) lists the keys of units found clean; a unit whose key is
listed needs no new run. A missing or stale record costs time, never a check.

System headers count by path only: a distribution's patch release rewrites glibc's
headers in place and would make nearly every unit look changed on a machine built from
a newer image, while findings are reported only in the checkout's own files. A new
compiler or library version moves its headers (c++/12 to c++/13) and so still changes
the key; `tidy.sh --all` checks every unit regardless.

    tidy_cache.py stale BUILD RECORD     prints the units to check, one per line, and
                                         keeps every unit's key in BUILD/tidy-keys.txt
    tidy_cache.py record BUILD RECORD    after a clean run: RECORD = those keys
"""

from __future__ import annotations

import concurrent.futures
import hashlib
import json
import os
import pathlib
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
SOURCES = ROOT / "src"
KEYS = "tidy-keys.txt"


def portable(text: str) -> str:
    return text.replace(str(ROOT), ".")


def dependency_command(entry: dict) -> list[str]:
    """The unit's compile command turned into `-M` (its include list on standard output)."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif word not in ("-c", "-MD", "-MMD"):
            command.append(word)
    return [*command, "-M"]


def included_files(entry: dict) -> list[str]:
    result = subprocess.run(
        dependency_command(entry), cwd=entry["directory"], capture_output=True, text=True, check=False
    )
    if result.returncode != 0:
        raise SystemExit(f"tidy_cache: cannot list the includes of {entry['file']}:\n{result.stderr}")
    words = result.stdout.replace("\\\n", " ").split()
    # "target.o: first second ..." — the target is the first word.
    return list({os.path.normpath(os.path.join(entry["directory"], w)) for w in words[1:]})


class ContentHashes:
    def __init__(self) -> None:
        self._known: dict[str, str] = {}

    def __call__(self, path: str) -> str:
        if path not in self._known:
            self._known[path] = hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()
        return self._known[path]


def unit_key(entry: dict, common: bytes, contents: ContentHashes) -> str:
    digest = hashlib.sha256(common)
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    digest.update(portable(" ".join(words)).encode())
    # Ordered by the portable path: the checkout's own location must not reorder the list.
    for path in sorted(included_files(entry), key=portable):
        inside = pathlib.Path(path).is_relative_to(ROOT)
        digest.update(f"\0{portable(path)}\0{contents(path) if inside else ''}".encode())
    return digest.hexdigest()


def tool_version() -> str:
    """`clang-tidy-14 --version` without its "Host CPU:" line, which names the machine."""
    version = subprocess.run(["clang-tidy-14", "--version"], capture_output=True, text=True, check=True).stdout
    return "".join(line for line in version.splitlines(keepends=True) if not line.strip().startswith("Host CPU:"))


def common_part() -> bytes:
    return tool_version().encode() + (ROOT / ".clang-tidy").read_bytes()


def stale(build: pathlib.Path, record: pathlib.Path) -> None:
    entries = json.loads((build / "compile_commands.json").read_text())
    units = [e for e in entries if pathlib.Path(e["file"]).resolve().is_relative_to(SOURCES)]
    common, contents = common_part(), ContentHashes()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        keys = list(pool.map(lambda e: unit_key(e, common, contents), units))
    clean = set(record.read_text().split()) if record.exists() else set()
    (build / KEYS).write_text("".join(f"{k}\n" for k in sorted(set(keys))))
    for entry, key in zip(units, keys, strict=True):
        if key not in clean:
            print(entry["file"])


def main() -> int:
    if len(sys.argv) != 4 or sys.argv[1] not in ("stale", "record"):
        print(__doc__, file=sys.stderr)
        return 2
    build, record = pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    if sys.argv[1] == "stale":
        stale(build, record)
    else:
        record.write_text((build / KEYS).read_text())
    return 0


if __name__ == "__main__":
    sys.exit(main())
