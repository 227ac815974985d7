"""The clang-tidy record's key (scripts/tidy_cache.py) follows the tool, not the machine."""

from __future__ import annotations

import importlib.util
import os
import pathlib
import shutil
import stat

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "tidy_cache.py"
REAL = shutil.which("clang-tidy-14")

pytestmark = pytest.mark.skipif(REAL is None, reason="clang-tidy-14 is not installed")


def load_tidy_cache():
    spec = importlib.util.spec_from_file_location("tidy_cache", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def stand_in(folder: pathlib.Path, sed_script: str) -> None:
    """A `clang-tidy-14` first on PATH: the real one's output, edited by `sed_script`."""
    folder.mkdir()
    tool = folder / "clang-tidy-14"
    tool.write_text(f"#!/bin/sh\n'{REAL}' \"$@\" | sed -e '{sed_script}'\n")
    tool.chmod(tool.stat().st_mode | stat.S_IXUSR)


@pytest.mark.parametrize(
    ("sed_script", "same"),
    [
        ("s/Host CPU: .*/Host CPU: skylake-avx512/", True),
        ("s/Host CPU: .*/Host CPU: neoverse-n1/", True),
        ("s/version [0-9.]*/version 14.0.7/", False),
    ],
    ids=["another x86 CPU", "another kind of CPU", "another tool version"],
)
def test_common_part_keeps_the_tool_version_and_drops_the_host_cpu(tmp_path, monkeypatch, sed_script, same):
    tidy_cache = load_tidy_cache()
    here = tidy_cache.common_part()
    stand_in(tmp_path / "bin", sed_script)
    monkeypatch.setenv("PATH", f"{tmp_path / 'bin'}:{os.environ['PATH']}")
    assert (tidy_cache.common_part() == here) is same
