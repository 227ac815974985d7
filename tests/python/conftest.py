import ctypes
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))


@pytest.fixture(scope="session")
def libnuv():
    """The C library interface, loaded through ctypes."""
    path = os.environ.get("NUV_LIBRARY", str(ROOT / "build" / "libnuv.so"))
    lib = ctypes.CDLL(path)
    lib.nuv_get_sdk_version.restype = ctypes.c_char_p
    lib.nuv_get_compatible_model_version.restype = ctypes.c_uint32

    model_p = ctypes.c_void_p  # NuvModel*
    lib.nuv_model_create_from_file.argtypes = [ctypes.POINTER(model_p), ctypes.c_char_p]
    lib.nuv_model_create_from_file.restype = ctypes.c_uint32
    lib.nuv_model_destroy.argtypes = [model_p]
    lib.nuv_model_destroy.restype = None
    lib.nuv_model_get_id.argtypes = [model_p]
    lib.nuv_model_get_id.restype = ctypes.c_char_p
    lib.nuv_model_get_optimal_sample_rate.argtypes = [model_p, ctypes.POINTER(ctypes.c_uint32)]
    lib.nuv_model_get_optimal_sample_rate.restype = ctypes.c_uint32
    lib.nuv_model_get_optimal_block_size.argtypes = [model_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_size_t)]
    lib.nuv_model_get_optimal_block_size.restype = ctypes.c_uint32
    return lib
