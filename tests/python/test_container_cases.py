"""The fixture tool's catalogue of container files, opened through the
library: every failure gives its status, every valid file its identifier,
rate and block sizes. (The exact error of each case is compared field by
field in the C++ reader tests, which read the same catalogue.)"""

import ctypes
import json
import os

import pytest

from tools.nuvmodel import cases as catalogue
from tools.nuvmodel.metadata import native_rate_and_hop


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    out = tmp_path_factory.mktemp("catalogue")
    return out, catalogue.write_catalogue(out)


def test_catalogue_statuses(libnuv, written):
    out, entries = written
    assert len(entries) > 80
    for entry in entries:
        handle = ctypes.c_void_p()
        status = libnuv.nuv_model_create_from_file(ctypes.byref(handle), os.fsencode(out / entry["file"]))
        assert status == entry["status"], entry["name"]
        if status == 0:
            assert libnuv.nuv_model_get_id(handle).decode() == entry["model"]["id"], entry["name"]
            libnuv.nuv_model_destroy(handle)


def test_every_metadata_variant_reports_its_rate_and_block_size(libnuv, written):
    out, _ = written
    for name, metadata in catalogue.metadata_variants():
        handle = ctypes.c_void_p()
        assert libnuv.nuv_model_create_from_file(ctypes.byref(handle), os.fsencode(out / f"{name}.nuvmodel")) == 0
        native, hop = native_rate_and_hop(metadata)
        rate = ctypes.c_uint32()
        assert libnuv.nuv_model_get_optimal_sample_rate(handle, ctypes.byref(rate)) == 0
        assert rate.value == native, name
        for sample_rate in (8000, 16000, 22050, 44100, 48000, 192000):
            size = ctypes.c_size_t()
            assert libnuv.nuv_model_get_optimal_block_size(handle, sample_rate, ctypes.byref(size)) == 0
            assert size.value == sample_rate * hop // native, (name, sample_rate)
        libnuv.nuv_model_destroy(handle)


def test_smallest_valid_file_is_64_bytes(written):
    out, _ = written
    assert (out / "smallest.nuvmodel").stat().st_size == 64


def test_manifest_is_json_with_one_expectation_per_case(written):
    out, entries = written
    assert json.loads((out / "cases.json").read_text()) == entries
    assert len({e["name"] for e in entries}) == len(entries)
    for entry in entries:
        assert ("error" in entry) != ("model" in entry)
