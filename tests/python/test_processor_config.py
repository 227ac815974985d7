"""ProcessorConfig: fields, conversion, representation."""

import numpy as np
import nuv_sdk
import pytest


def test_fields_and_representation():
    config = nuv_sdk.ProcessorConfig(48000, 480)
    assert (config.sample_rate, config.block_size, config.variable_block_size) == (48000, 480, False)
    assert repr(config) == "ProcessorConfig(sample_rate=48000, block_size=480, variable_block_size=false)"
    config = nuv_sdk.ProcessorConfig(16000, 160, True)
    assert repr(config) == "ProcessorConfig(sample_rate=16000, block_size=160, variable_block_size=true)"


def test_no_range_checks_at_construction():
    config = nuv_sdk.ProcessorConfig(0, 0)
    assert repr(config) == "ProcessorConfig(sample_rate=0, block_size=0, variable_block_size=false)"


def test_setters_convert_like_the_constructor():
    config = nuv_sdk.ProcessorConfig(48000, 480)
    config.sample_rate = np.int32(44100)
    config.block_size = 441
    config.variable_block_size = np.bool_(True)
    assert repr(config) == "ProcessorConfig(sample_rate=44100, block_size=441, variable_block_size=true)"
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        config.sample_rate = -1
    with pytest.raises(TypeError, match="^argument 'block_size': 'float' object cannot be interpreted"):
        config.block_size = 1.0
    with pytest.raises(TypeError, match="^argument 'variable_block_size': 'int' object cannot be cast as 'bool'$"):
        config.variable_block_size = 0
    assert repr(config) == "ProcessorConfig(sample_rate=44100, block_size=441, variable_block_size=true)"


@pytest.mark.parametrize("field", ["sample_rate", "block_size", "variable_block_size"])
def test_fields_cannot_be_deleted(field):
    config = nuv_sdk.ProcessorConfig(48000, 480)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(config, field)


def test_attribute_docs():
    assert nuv_sdk.ProcessorConfig.sample_rate.__doc__ == "Sample rate in Hz (8000 - 192000)"
    assert nuv_sdk.ProcessorConfig.block_size.__doc__ == (
        "Number of samples provided to each processing call.\n"
        "Note that using a non-optimal block size increases latency."
    )
    assert nuv_sdk.ProcessorConfig.variable_block_size.__doc__ == (
        "Allows calls shorter than block_size at the cost of added latency."
    )
