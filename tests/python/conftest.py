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
    return lib
