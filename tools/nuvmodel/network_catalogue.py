"""The decode catalogue of a network kind for the C++ tests: network fields decoded
on their own, and whole model files of the kind's committed presets written beside
the catalogue.

A network case holds the field's bytes (`network`, hex), its data region
(`region`, hex) and the `tree` a reader must produce or its `error`. A file case
holds the `file` name, the data region's offset in it (`region_offset`), the
`tree` and the `arenas` the file declares.
"""

from __future__ import annotations

import dataclasses
import json
import pathlib
from collections.abc import Callable, Mapping

from .container import data_region_offset
from .decode_errors import end_of_data


def network_case_entry(name: str, tree, *, error: dict | None = None, cut: int = 0) -> dict:
    """A catalogue case of a network field on its own: its bytes (`cut` bytes short)
    and data region in hex, with the tree a reader must produce or its `error`."""
    data = tree.tree_bytes()
    if cut:
        data = data[:-cut]
    case = {"name": name, "network": data.hex(), "region": tree.region.getvalue().hex()}
    if error is None:
        case["tree"] = tree.expected
    else:
        case["error"] = error
    return case


class NetworkCatalogue:
    """Cases gathered in order into OUTDIR (made as needed), then written as the
    JSON list OUTDIR/`file_name`."""

    def __init__(self, outdir: str | pathlib.Path, file_name: str) -> None:
        self.outdir = pathlib.Path(outdir)
        self.outdir.mkdir(parents=True, exist_ok=True)
        self.file_name = file_name
        self.cases: list[dict] = []

    def network(self, name: str, tree, *, error: dict | None = None, cut: int = 0) -> None:
        self.cases.append(network_case_entry(name, tree, error=error, cut=cut))

    def one_byte_short(self, name: str, tree) -> None:
        """The network field without its last byte: the reader runs out of data."""
        self.network(name, tree, error=end_of_data(1), cut=1)

    def presets(
        self,
        presets: Mapping[str, object],
        *,
        tree: Callable[[str], object],
        model_file: Callable[..., bytes],
        arenas: Callable[[str], object],
    ) -> None:
        """For every committed preset: its tree on its own (`<name>_tree`) and its
        model file (`<name>_file`, written as `<name>.nuvmodel`). `tree(name)` builds
        the preset's tree, `model_file(name, tree=...)` wraps it in a model file,
        `arenas(name)` gives the arena sizes that file declares."""
        for name, preset in presets.items():
            if not preset.committed_size:
                continue
            preset_tree = tree(name)
            self.network(f"{name}_tree", preset_tree)
            file_name = f"{name}.nuvmodel"
            data = model_file(name, tree=preset_tree)
            (self.outdir / file_name).write_bytes(data)
            self.cases.append(
                {
                    "name": f"{name}_file",
                    "file": file_name,
                    "region_offset": data_region_offset(data),
                    "tree": preset_tree.expected,
                    "arenas": dataclasses.asdict(arenas(name)),
                }
            )

    def write(self) -> list[dict]:
        """Writes the catalogue and returns its cases."""
        (self.outdir / self.file_name).write_text(json.dumps(self.cases))
        return self.cases
