"""What ProcessorContext and VadContext share: the messages of a value out of
range and of the deprecated parameter(), and the check that a value out of a
parameter's range raises and leaves the parameter as it was."""

import nuv_sdk
import pytest

OUT_OF_RANGE = "Parameter value is outside the acceptable range. Check documentation for valid values."
PARAMETER = "parameter() is deprecated, use get_parameter() instead"


def assert_refused_and_unchanged(context, parameter, value):
    before = context.get_parameter(parameter)
    with pytest.raises(nuv_sdk.ParameterOutOfRangeError) as caught:
        context.set_parameter(parameter, value)
    assert type(caught.value) is nuv_sdk.ParameterOutOfRangeError and str(caught.value) == OUT_OF_RANGE
    assert context.get_parameter(parameter) == before
