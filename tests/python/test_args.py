"""The one argument-conversion rule, seen through the constructors and functions that exist."""

import numpy as np
import nuv_sdk
import pytest

TOO_LONG = "Python int too large to convert to C long"
OUT_OF_RANGE = "out of range integral type conversion attempted"

CASES = [
    # binding: missing, extra, unknown, doubled
    (
        nuv_sdk.ProcessorConfig,
        (),
        {},
        TypeError,
        "ProcessorConfig() missing 2 required arguments: 'sample_rate' and 'block_size'",
    ),
    (nuv_sdk.ProcessorConfig, (48000,), {}, TypeError, "ProcessorConfig() missing 1 required argument: 'block_size'"),
    (
        nuv_sdk.ProcessorConfig,
        (1, 2, False, 4),
        {},
        TypeError,
        "ProcessorConfig() takes from 2 to 3 positional arguments but 4 were given",
    ),
    (
        nuv_sdk.ProcessorConfig,
        (1, 2),
        {"blocksize": 3},
        TypeError,
        "ProcessorConfig() got an unexpected keyword argument 'blocksize'",
    ),
    (
        nuv_sdk.ProcessorConfig,
        (1, 2),
        {"sample_rate": 3},
        TypeError,
        "ProcessorConfig() got multiple values for argument 'sample_rate'",
    ),
    (nuv_sdk.OtelConfig, (), {"session_id": "s"}, TypeError, "OtelConfig() missing 1 required argument: 'enable'"),
    (nuv_sdk.set_sdk_id, (1, 2), {}, TypeError, "set_sdk_id() takes 1 positional argument but 2 were given"),
    # wrong types, prefixed with the argument name
    (
        nuv_sdk.ProcessorConfig,
        ("48000", 480),
        {},
        TypeError,
        "argument 'sample_rate': 'str' object cannot be interpreted as an integer",
    ),
    (
        nuv_sdk.ProcessorConfig,
        (48000.0, 480),
        {},
        TypeError,
        "argument 'sample_rate': 'float' object cannot be interpreted as an integer",
    ),
    (
        nuv_sdk.ProcessorConfig,
        (48000, None),
        {},
        TypeError,
        "argument 'block_size': 'NoneType' object cannot be interpreted as an integer",
    ),
    (
        nuv_sdk.ProcessorConfig,
        (48000, 480, 1),
        {},
        TypeError,
        "argument 'variable_block_size': 'int' object cannot be cast as 'bool'",
    ),
    (
        nuv_sdk.ProcessorConfig,
        (48000, 480, None),
        {},
        TypeError,
        "argument 'variable_block_size': 'NoneType' object cannot be cast as 'bool'",
    ),
    (nuv_sdk.OtelConfig, (1,), {}, TypeError, "argument 'enable': 'int' object cannot be cast as 'bool'"),
    (nuv_sdk.OtelConfig, (True, 5), {}, TypeError, "argument 'session_id': 'int' object cannot be cast as 'str'"),
    (nuv_sdk.OtelConfig, (True, b"s"), {}, TypeError, "argument 'session_id': 'bytes' object cannot be cast as 'str'"),
    (
        nuv_sdk.OtelConfig,
        (True, None, "1"),
        {},
        TypeError,
        "argument 'export_interval_ms': 'str' object cannot be interpreted as an integer",
    ),
    (nuv_sdk.set_sdk_id, ("3",), {}, TypeError, "argument 'id': 'str' object cannot be interpreted as an integer"),
    (
        nuv_sdk.UnknownError,
        ("m", "1"),
        {},
        TypeError,
        "argument 'error_code': 'str' object cannot be interpreted as an integer",
    ),
    (nuv_sdk.InternalError, (1,), {}, TypeError, "argument 'message': 'int' object cannot be cast as 'str'"),
    # integers out of range
    (nuv_sdk.ProcessorConfig, (-1, 480), {}, OverflowError, OUT_OF_RANGE),
    (nuv_sdk.ProcessorConfig, (2**32, 480), {}, OverflowError, OUT_OF_RANGE),
    (nuv_sdk.ProcessorConfig, (2**70, 480), {}, OverflowError, TOO_LONG),
    (nuv_sdk.ProcessorConfig, (48000, -1), {}, OverflowError, "can't convert negative int to unsigned"),
    (nuv_sdk.ProcessorConfig, (48000, 2**64), {}, OverflowError, "int too big to convert"),
    (nuv_sdk.OtelConfig, (False, None, 2**32), {}, OverflowError, OUT_OF_RANGE),
    (nuv_sdk.OtelConfig, (False, None, -1), {}, OverflowError, OUT_OF_RANGE),
    (nuv_sdk.set_sdk_id, (-1,), {}, OverflowError, OUT_OF_RANGE),
    (nuv_sdk.UnknownError, ("m", 2**31), {}, OverflowError, OUT_OF_RANGE),
    (nuv_sdk.UnknownError, ("m", -(2**31) - 1), {}, OverflowError, OUT_OF_RANGE),
]


@pytest.mark.parametrize("function, args, kwargs, error, message", CASES)
def test_conversion_errors(function, args, kwargs, error, message):
    with pytest.raises(error) as caught:
        function(*args, **kwargs)
    assert type(caught.value) is error
    assert str(caught.value) == message


def test_text_with_lone_surrogate_raises_the_encoding_error_unchanged():
    with pytest.raises(UnicodeEncodeError):
        nuv_sdk.OtelConfig(True, "\ud800")


def test_accepted_forms():
    # Keywords, NumPy integers and NumPy's boolean scalar all convert.
    config = nuv_sdk.ProcessorConfig(
        block_size=np.uint32(480), sample_rate=np.int64(48000), variable_block_size=np.bool_(True)
    )
    assert (config.sample_rate, config.block_size, config.variable_block_size) == (48000, 480, True)
    # None for a parameter whose default is None counts as absent.
    assert nuv_sdk.OtelConfig(True, session_id=None).session_id is None
    limits = nuv_sdk.ProcessorConfig(2**32 - 1, 2**64 - 1)
    assert (limits.sample_rate, limits.block_size) == (2**32 - 1, 2**64 - 1)
    assert nuv_sdk.UnknownError("m", -(2**31)).error_code == -(2**31)
