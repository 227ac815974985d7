import ctypes
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))


TORCH_MISSING = "PyTorch is not installed"


def torch_is_missing() -> bool:
    """Whether PyTorch is not installed. A PyTorch that is installed but fails to load raises."""
    try:
        import torch  # noqa: F401
    except ModuleNotFoundError as error:
        if error.name != "torch":
            raise
        return True
    return False


def pytest_collection_modifyitems(config, items):
    """The tests marked `torch` compare against PyTorch. Where it is not installed they skip, and the
    summary counts them, but only in a run that allows it with NUV_TESTS_WITHOUT_TORCH=1 (scripts/test.sh
    on an interpreter without a CPU build of PyTorch); any other run stops before the first test."""
    needing = [item for item in items if item.get_closest_marker("torch")]
    if not needing or not torch_is_missing():
        return
    if os.environ.get("NUV_TESTS_WITHOUT_TORCH") != "1":
        raise pytest.UsageError(
            f"{TORCH_MISSING}, and {len(needing)} tests need it (NUV_TESTS_WITHOUT_TORCH=1 lets them skip instead)"
        )
    skip = pytest.mark.skip(reason=TORCH_MISSING)
    for item in needing:
        item.add_marker(skip)


def pytest_terminal_summary(terminalreporter, config):
    """Counted from the skip reports, so a run spread over workers (pytest-xdist) counts them too."""
    skipped = sum(TORCH_MISSING in str(report.longrepr) for report in terminalreporter.stats.get("skipped", []))
    if skipped:
        terminalreporter.write_line(f"{skipped} tests skipped: {TORCH_MISSING}", yellow=True, bold=True)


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
