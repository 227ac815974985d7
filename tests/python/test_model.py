"""Model: loading from a path, the queries, ProcessorConfig.optimal and their argument errors."""

import gc
import inspect
import os
import pathlib

import numpy as np
import nuv_sdk
import pytest

from tools.nuvmodel import StftConfig, Vad, assemble, model_file, section
from tools.nuvmodel.default_model import main as write_default_model

FILE_SYSTEM = "The model file cannot be opened due to a filesystem error. Verify that the file exists."
INVALID = "The model file is invalid or corrupted. Verify the file is correct."
VERSION = "The model file version is not compatible with this SDK version."
PATH_INVALID = "The file path is invalid."
OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.fixture
def default_path(tmp_path):
    path = tmp_path / "default.nuvmodel"
    assert write_default_model(["default_model", str(path)]) == 0
    return path


@pytest.fixture
def default_model(default_path):
    return nuv_sdk.Model.from_file(default_path)


@pytest.fixture
def vad_model(tmp_path):
    """A 16 kHz model with a 160-sample hop."""
    path = tmp_path / "vad.nuvmodel"
    path.write_bytes(model_file("vad-16k", metadata=Vad(stft=StftConfig(16000, 512, 512, 160))))
    return nuv_sdk.Model.from_file(str(path))


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# ---- loading


def test_str_pathlib_and_pathlike_paths_load_the_same_model(default_path):
    for path in (str(default_path), default_path, PathLike(str(default_path))):
        model = nuv_sdk.Model.from_file(path)
        assert type(model) is nuv_sdk.Model
        assert model.get_id() == "default"
    assert nuv_sdk.Model.from_file(path=default_path).get_id() == "default"


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("missing", nuv_sdk.FileSystemError, FILE_SYSTEM),
        ("directory", nuv_sdk.FileSystemError, FILE_SYSTEM),
        ("empty", nuv_sdk.ModelInvalidError, INVALID),
        ("not_a_model", nuv_sdk.ModelInvalidError, INVALID),
        ("bad_checksum", nuv_sdk.ModelInvalidError, INVALID),
        ("version_6", nuv_sdk.ModelVersionUnsupportedError, VERSION),
        ("nul_in_path", nuv_sdk.FilePathInvalidError, PATH_INVALID),
    ],
)
def test_loading_failures_raise_their_classes(tmp_path, kind, error, message):
    path = tmp_path / "model.nuvmodel"
    if kind == "directory":
        path.mkdir()
    elif kind == "empty":
        path.write_bytes(b"")
    elif kind == "not_a_model":
        path.write_bytes(b"RIFF" + bytes(200))
    elif kind == "bad_checksum":
        path.write_bytes(assemble(section("m"), payload_crc=1))
    elif kind == "version_6":
        path.write_bytes(assemble(section("m"), version=6))
    elif kind == "nul_in_path":
        # A model lies under the name before the NUL: a path cut there would load it.
        path.write_bytes(model_file("m"))
        path = str(path) + "\0.other"
    with pytest.raises(error) as caught:
        nuv_sdk.Model.from_file(path)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert caught.value.message == message


def test_non_utf8_path_bytes_reach_the_library_with_u_fffd_in_their_place(tmp_path):
    # "\udcff" is how the file-system encoding carries the byte 0xff in a str.
    raw = os.path.join(os.fsencode(tmp_path), b"model-\xff.nuvmodel")
    with open(raw, "wb") as f:
        f.write(model_file("raw-bytes"))
    name = str(tmp_path / "model-\udcff.nuvmodel")
    assert os.fsencode(name) == raw
    with pytest.raises(nuv_sdk.FileSystemError):
        nuv_sdk.Model.from_file(name)
    (tmp_path / "model-\ufffd.nuvmodel").write_bytes(model_file("replaced"))
    assert nuv_sdk.Model.from_file(name).get_id() == "replaced"


def test_a_lone_surrogate_the_file_system_cannot_encode_raises_the_encoding_error(tmp_path):
    with pytest.raises(UnicodeEncodeError):
        nuv_sdk.Model.from_file(str(tmp_path / "model-\ud800.nuvmodel"))


def mapped(path):
    return str(path) in pathlib.Path("/proc/self/maps").read_text()


def test_the_loaded_model_lives_as_long_as_the_object(default_path):
    model = nuv_sdk.Model.from_file(default_path)
    default_path.unlink()  # the mapping keeps the model; /proc shows it as deleted
    assert mapped(default_path)
    assert model.get_id() == "default"
    del model
    gc.collect()
    assert not mapped(default_path)


# ---- the queries


def test_default_model_queries(default_model):
    assert default_model.get_id() == "default"
    assert default_model.get_optimal_sample_rate() == 48000
    for rate, block in ((16000, 160), (44100, 441), (48000, 480), (22050, 220), (0, 0), (2**32 - 1, 42949672)):
        assert default_model.get_optimal_block_size(rate) == block
    assert default_model.get_optimal_block_size(sample_rate=np.int64(16000)) == 160


def test_queries_follow_the_models_own_rate_and_hop(vad_model):
    assert vad_model.get_id() == "vad-16k"
    assert vad_model.get_optimal_sample_rate() == 16000
    # rate * 160 / 16000, rounded down
    for rate, block in ((16000, 160), (48000, 480), (44100, 441), (22051, 220)):
        assert vad_model.get_optimal_block_size(rate) == block


def test_identifiers_are_returned_as_stored(tmp_path):
    for model_id in ("", "en-16k/v2", "modèle-🎧"):
        path = tmp_path / "m.nuvmodel"
        path.write_bytes(model_file(model_id))
        assert nuv_sdk.Model.from_file(path).get_id() == model_id


# ---- ProcessorConfig.optimal


def test_optimal_config_of_the_default_model(default_model):
    config = nuv_sdk.ProcessorConfig.optimal(default_model)
    assert type(config) is nuv_sdk.ProcessorConfig
    assert repr(config) == "ProcessorConfig(sample_rate=48000, block_size=480, variable_block_size=false)"
    assert repr(nuv_sdk.ProcessorConfig.optimal(default_model, sample_rate=44100)) == (
        "ProcessorConfig(sample_rate=44100, block_size=441, variable_block_size=false)"
    )
    assert repr(nuv_sdk.ProcessorConfig.optimal(default_model, 16000, None, True)) == (
        "ProcessorConfig(sample_rate=16000, block_size=160, variable_block_size=true)"
    )
    # A given block size is kept as it is; None counts as absent.
    assert repr(nuv_sdk.ProcessorConfig.optimal(default_model, None, 512, variable_block_size=np.bool_(True))) == (
        "ProcessorConfig(sample_rate=48000, block_size=512, variable_block_size=true)"
    )
    assert repr(nuv_sdk.ProcessorConfig.optimal(model=default_model, block_size=0, sample_rate=8000)) == (
        "ProcessorConfig(sample_rate=8000, block_size=0, variable_block_size=false)"
    )


def test_optimal_config_matches_the_models_own_answers(vad_model):
    config = nuv_sdk.ProcessorConfig.optimal(vad_model)
    assert (config.sample_rate, config.block_size) == (16000, 160)
    config = nuv_sdk.ProcessorConfig.optimal(vad_model, sample_rate=44100)
    assert (config.sample_rate, config.block_size) == (44100, vad_model.get_optimal_block_size(44100))


# ---- argument errors


def model_cases():
    """(call, error, message); `call` takes the loaded model."""
    Model = nuv_sdk.Model
    optimal = nuv_sdk.ProcessorConfig.optimal
    return [
        # binding: missing, extra, unknown, doubled
        (lambda m: Model.from_file(), TypeError, "Model.from_file() missing 1 required argument: 'path'"),
        (
            lambda m: Model.from_file("a", "b"),
            TypeError,
            "Model.from_file() takes 1 positional argument but 2 were given",
        ),
        (lambda m: Model.from_file(file="a"), TypeError, "Model.from_file() got an unexpected keyword argument 'file'"),
        (
            lambda m: Model.from_file("a", path="a"),
            TypeError,
            "Model.from_file() got multiple values for argument 'path'",
        ),
        (
            lambda m: m.get_optimal_block_size(),
            TypeError,
            "Model.get_optimal_block_size() missing 1 required argument: 'sample_rate'",
        ),
        (
            lambda m: m.get_optimal_block_size(1, 2),
            TypeError,
            "Model.get_optimal_block_size() takes 1 positional argument but 2 were given",
        ),
        (lambda m: m.get_id(1), TypeError, "Model.get_id() takes no arguments (1 given)"),
        (lambda m: optimal(), TypeError, "ProcessorConfig.optimal() missing 1 required argument: 'model'"),
        (
            lambda m: optimal(m, 1, 2, False, 4),
            TypeError,
            "ProcessorConfig.optimal() takes from 1 to 4 positional arguments but 5 were given",
        ),
        (
            lambda m: optimal(m, rate=1),
            TypeError,
            "ProcessorConfig.optimal() got an unexpected keyword argument 'rate'",
        ),
        (
            lambda m: optimal(m, 48000, sample_rate=48000),
            TypeError,
            "ProcessorConfig.optimal() got multiple values for argument 'sample_rate'",
        ),
        # wrong types, prefixed with the argument name
        (
            lambda m: Model.from_file(None),
            TypeError,
            "argument 'path': expected str, bytes or os.PathLike object, not NoneType",
        ),
        (
            lambda m: Model.from_file(3),
            TypeError,
            "argument 'path': expected str, bytes or os.PathLike object, not int",
        ),
        (
            lambda m: Model.from_file(b"model.nuvmodel"),
            TypeError,
            "argument 'path': 'bytes' object cannot be cast as 'str'",
        ),
        (
            lambda m: Model.from_file(PathLike(b"model.nuvmodel")),
            TypeError,
            "argument 'path': 'bytes' object cannot be cast as 'str'",
        ),
        (
            lambda m: m.get_optimal_block_size("48000"),
            TypeError,
            "argument 'sample_rate': 'str' object cannot be interpreted as an integer",
        ),
        (
            lambda m: m.get_optimal_block_size(48000.0),
            TypeError,
            "argument 'sample_rate': 'float' object cannot be interpreted as an integer",
        ),
        (lambda m: optimal(None), TypeError, "argument 'model': 'NoneType' object cannot be cast as 'Model'"),
        (lambda m: optimal("model"), TypeError, "argument 'model': 'str' object cannot be cast as 'Model'"),
        (
            lambda m: optimal(m, "48000"),
            TypeError,
            "argument 'sample_rate': 'str' object cannot be interpreted as an integer",
        ),
        (
            lambda m: optimal(m, None, 480.0),
            TypeError,
            "argument 'block_size': 'float' object cannot be interpreted as an integer",
        ),
        (
            lambda m: optimal(m, variable_block_size=None),
            TypeError,
            "argument 'variable_block_size': 'NoneType' object cannot be cast as 'bool'",
        ),
        (
            lambda m: optimal(m, variable_block_size=1),
            TypeError,
            "argument 'variable_block_size': 'int' object cannot be cast as 'bool'",
        ),
        # integers out of range
        (lambda m: m.get_optimal_block_size(-1), OverflowError, OUT_OF_RANGE),
        (lambda m: m.get_optimal_block_size(2**32), OverflowError, OUT_OF_RANGE),
        (lambda m: optimal(m, -1), OverflowError, OUT_OF_RANGE),
        (lambda m: optimal(m, 2**32), OverflowError, OUT_OF_RANGE),
        (lambda m: optimal(m, None, -1), OverflowError, "can't convert negative int to unsigned"),
        (lambda m: optimal(m, None, 2**64), OverflowError, "int too big to convert"),
    ]


@pytest.mark.parametrize("case", range(len(model_cases())))
def test_conversion_errors(default_model, case):
    call, error, message = model_cases()[case]
    with pytest.raises(error) as caught:
        call(default_model)
    assert type(caught.value) is error
    assert str(caught.value) == message


# ---- the class


def test_model_has_no_constructor_and_is_final():
    with pytest.raises(TypeError):
        nuv_sdk.Model()
    with pytest.raises(TypeError):
        type("Derived", (nuv_sdk.Model,), {})


def test_signatures_and_summaries():
    Model = nuv_sdk.Model
    expected = {
        Model.from_file: ("(path)", "Creates a new model instance from a file."),
        Model.get_id: ("($self)", "Returns the model identifier string."),
        Model.get_optimal_sample_rate: ("($self)", "Retrieves the native sample rate of the model."),
        Model.get_optimal_block_size: (
            "($self, sample_rate)",
            "Retrieves the optimal block size for the model at a given sample rate.",
        ),
        nuv_sdk.ProcessorConfig.optimal: (
            "(model, sample_rate=None, block_size=None, variable_block_size=False)",
            "Returns a ProcessorConfig pre-filled with the model's optimal settings.",
        ),
    }
    for method, (signature, summary) in expected.items():
        assert method.__text_signature__ == signature
        assert method.__doc__.splitlines()[0] == summary
    assert isinstance(inspect.getattr_static(Model, "from_file"), staticmethod)
    assert isinstance(inspect.getattr_static(nuv_sdk.ProcessorConfig, "optimal"), staticmethod)
