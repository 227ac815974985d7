"""Builds the small C libraries the tests load with LD_PRELOAD to stall a C library call."""

import shutil
import subprocess

import pytest


def build_preload_library(tmp_path_factory, name: str, source: str, define: str, stalled: str):
    """Compiles `source` into NAME.so with -D`define`, in a folder of its own, and returns its
    path; skips the test where there is no C compiler. `stalled` names what it stalls, for the
    skip's reason."""
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip(f"no C compiler (cc) to build the stalling {stalled} for LD_PRELOAD")
    directory = tmp_path_factory.mktemp(name)
    source_file = directory / f"{name}.c"
    source_file.write_text(source)
    library = directory / f"{name}.so"
    subprocess.run(
        [compiler, "-shared", "-fPIC", f"-D{define}", "-o", str(library), str(source_file), "-ldl"], check=True
    )
    return library
