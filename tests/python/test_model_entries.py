"""The model entries of the library interface, through ctypes."""

import ctypes
import os
import threading

import pytest

from tools.nuvmodel import DefaultEnhancement, Passthrough, assemble, model_file, section


def open_model(lib, path):
    handle = ctypes.c_void_p(0x1)  # must stay untouched on failure
    status = lib.nuv_model_create_from_file(ctypes.byref(handle), os.fsencode(path))
    return status, handle


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def test_valid_model_reports_id_rate_and_block_sizes(libnuv, tmp_path):
    path = write(tmp_path, "m.nuvmodel", model_file("default", network=Passthrough(), metadata=DefaultEnhancement()))
    status, handle = open_model(libnuv, path)
    assert status == 0
    try:
        assert libnuv.nuv_model_get_id(handle) == b"default"
        rate = ctypes.c_uint32()
        assert libnuv.nuv_model_get_optimal_sample_rate(handle, ctypes.byref(rate)) == 0
        assert rate.value == 48000
        for sample_rate, block in ((16000, 160), (44100, 441), (48000, 480)):
            size = ctypes.c_size_t()
            assert libnuv.nuv_model_get_optimal_block_size(handle, sample_rate, ctypes.byref(size)) == 0
            assert size.value == block
    finally:
        libnuv.nuv_model_destroy(handle)


def test_null_pointers(libnuv, tmp_path):
    path = write(tmp_path, "m.nuvmodel", model_file("m"))
    assert libnuv.nuv_model_create_from_file(None, os.fsencode(path)) == 1
    handle = ctypes.c_void_p()
    assert libnuv.nuv_model_create_from_file(ctypes.byref(handle), None) == 1
    assert handle.value is None
    assert libnuv.nuv_model_get_id(None) is None
    libnuv.nuv_model_destroy(None)
    assert libnuv.nuv_model_get_optimal_sample_rate(None, ctypes.byref(ctypes.c_uint32())) == 1
    assert libnuv.nuv_model_get_optimal_block_size(None, 48000, ctypes.byref(ctypes.c_size_t())) == 1
    status, handle = open_model(libnuv, path)
    assert status == 0
    assert libnuv.nuv_model_get_optimal_sample_rate(handle, None) == 1
    assert libnuv.nuv_model_get_optimal_block_size(handle, 48000, None) == 1
    libnuv.nuv_model_destroy(handle)


def test_non_utf8_path_is_refused_without_touching_the_file_system(libnuv, tmp_path):
    # A valid model exists under that very name: only refusing before the
    # file system is asked gives 102.
    name = b"model-\xff.nuvmodel"
    with open(os.path.join(os.fsencode(tmp_path), name), "wb") as f:
        f.write(model_file("m"))
    handle = ctypes.c_void_p(0x1)
    assert libnuv.nuv_model_create_from_file(ctypes.byref(handle), os.path.join(os.fsencode(tmp_path), name)) == 102
    assert handle.value == 0x1


@pytest.mark.parametrize(
    "kind, expected",
    [
        ("missing", 103),
        ("directory", 103),
        ("fifo", 103),
        ("empty", 100),
        ("version_6", 101),
        ("id_with_nul", 100),
        ("bad_checksum", 100),
        ("valid", 0),
    ],
)
def test_open_statuses(libnuv, tmp_path, kind, expected):
    path = tmp_path / "model.nuvmodel"
    if kind == "directory":
        path.mkdir()
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "empty":
        path.write_bytes(b"")
    elif kind == "version_6":
        path.write_bytes(assemble(section("m"), version=6))
    elif kind == "id_with_nul":
        path.write_bytes(model_file(b"a\x00b"))
    elif kind == "bad_checksum":
        path.write_bytes(assemble(section("m"), payload_crc=1))
    elif kind == "valid":
        path.write_bytes(model_file("m"))

    result = {}

    def call():  # a FIFO must not block the caller; run it where a hang shows
        result["status"], result["handle"] = open_model(libnuv, path)

    thread = threading.Thread(target=call, daemon=True)
    thread.start()
    thread.join(timeout=10)
    assert not thread.is_alive(), "nuv_model_create_from_file hung"
    assert result["status"] == expected
    if expected == 0:
        libnuv.nuv_model_destroy(result["handle"])
    else:
        assert result["handle"].value == 0x1


def test_loaded_model_survives_unlinking_its_file(libnuv, tmp_path):
    path = write(tmp_path, "m.nuvmodel", model_file("gone"))
    status, handle = open_model(libnuv, path)
    assert status == 0
    path.unlink()
    assert libnuv.nuv_model_get_id(handle) == b"gone"
    libnuv.nuv_model_destroy(handle)


def test_version_text_is_static(libnuv):
    libnuv.nuv_get_sdk_version.restype = ctypes.c_void_p
    try:
        first = libnuv.nuv_get_sdk_version()
        assert first == libnuv.nuv_get_sdk_version()
        assert ctypes.string_at(first) == b"0.23.0"
    finally:
        libnuv.nuv_get_sdk_version.restype = ctypes.c_char_p
