"""The 14 exception classes and the conversion of library statuses."""

import nuv_sdk
import pytest

MESSAGE_CLASSES = [
    "ParameterOutOfRangeError",
    "NotInitializedError",
    "AudioConfigUnsupportedError",
    "AudioConfigMismatchError",
    "InternalError",
    "ParameterFixedError",
    "ModelInvalidError",
    "ModelVersionUnsupportedError",
    "ModelTypeUnsupportedError",
    "FilePathInvalidError",
    "FileSystemError",
    "ModelDataUnalignedError",
]
ALL_CLASSES = MESSAGE_CLASSES + ["ModelDownloadError", "UnknownError"]

STATUS_MESSAGES = {
    2: (
        "ParameterOutOfRangeError",
        "Parameter value is outside the acceptable range. Check documentation for valid values.",
    ),
    3: ("NotInitializedError", "Handle must be initialized before calling this operation."),
    4: ("AudioConfigUnsupportedError", "Audio configuration (sample_rate, block_size) is not supported by the model"),
    5: ("AudioConfigMismatchError", "Audio block configuration differs from the one provided during initialization"),
    7: ("InternalError", "Internal error occurred. Contact support."),
    100: ("ModelInvalidError", "The model file is invalid or corrupted. Verify the file is correct."),
    101: ("ModelVersionUnsupportedError", "The model file version is not compatible with this SDK version."),
    102: ("FilePathInvalidError", "The file path is invalid."),
    103: ("FileSystemError", "The model file cannot be opened due to a filesystem error. Verify that the file exists."),
    104: ("ModelDataUnalignedError", "The model data is not aligned to 64 bytes."),
    105: ("ModelTypeUnsupportedError", "The model type is not supported by the requested API."),
}

DOCS = {
    "NotInitializedError": "Handle must be initialized before this operation. Call `Processor.initialize`, "
    "`Vad.initialize`, or `Collector.initialize` first.",
    "AudioConfigMismatchError": "Audio configuration differs from the one provided during initialization.",
    "ModelTypeUnsupportedError": "The model type is not supported by this operation.",
    "ModelDownloadError": "Model download error occurred.",
    "UnknownError": "Unknown error code encountered.",
}


@pytest.mark.parametrize("name", ALL_CLASSES)
def test_class_shape(name):
    cls = getattr(nuv_sdk, name)
    assert cls.__bases__ == (Exception,)
    assert cls.__module__ == "nuv_sdk" and cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_docstrings_and_signatures():
    for name in MESSAGE_CLASSES:
        assert getattr(nuv_sdk, name).__text_signature__ == "(message)"
    assert nuv_sdk.ModelDownloadError.__text_signature__ == "(message, details)"
    assert nuv_sdk.UnknownError.__text_signature__ == "(message, error_code)"
    for name, doc in DOCS.items():
        assert getattr(nuv_sdk, name).__doc__ == doc
    assert nuv_sdk.ParameterFixedError.__doc__.endswith(
        ".. deprecated::\n    This error is no longer raised by the SDK."
    )


@pytest.mark.parametrize("name", MESSAGE_CLASSES)
def test_message_classes(name):
    error = getattr(nuv_sdk, name)("some text")
    assert error.message == "some text"
    assert error.args == ("some text",)
    assert str(error) == "some text"
    with pytest.raises(AttributeError):
        error.message = "other"
    # Exception's own initialisation refuses keywords after conversion succeeded.
    with pytest.raises(TypeError, match="keyword"):
        getattr(nuv_sdk, name)(message="some text")


def test_download_and_unknown_fields():
    download = nuv_sdk.ModelDownloadError("A", "B")
    assert (download.message, download.details, download.args) == ("A", "B", ("A", "B"))
    assert str(download) == str(("A", "B"))
    unknown = nuv_sdk.UnknownError("text", -1)
    assert (unknown.message, unknown.error_code, unknown.args) == ("text", -1, ("text", -1))
    for error, field in ((download, "details"), (unknown, "error_code")):
        with pytest.raises(AttributeError):
            setattr(error, field, 1)


def raise_for_status(status):
    """Raises what the module makes of a library status, through the hook that
    only a test build (NUV_TEST_HOOKS) has."""
    hook = getattr(nuv_sdk, "_raise_for_status", None)
    if hook is None:
        pytest.fail("nuv_sdk was built without NUV_TEST_HOOKS; install it with -Ccmake.define.NUV_TEST_HOOKS=ON")
    return hook(status)


@pytest.mark.parametrize("status, expected", sorted(STATUS_MESSAGES.items()))
def test_every_listed_status_raises_its_class_with_its_message(status, expected):
    name, message = expected
    with pytest.raises(getattr(nuv_sdk, name)) as caught:
        raise_for_status(status)
    assert type(caught.value) is getattr(nuv_sdk, name)
    assert caught.value.message == message
    assert caught.value.args == (message,)


@pytest.mark.parametrize("status", [6, 8, 42, 106, 2**31 - 1])
def test_unlisted_status_raises_unknown_error(status):
    with pytest.raises(nuv_sdk.UnknownError) as caught:
        raise_for_status(status)
    assert caught.value.message == f"Unknown error code: {status}"
    assert caught.value.error_code == status
    assert caught.value.args == (f"Unknown error code: {status}", status)


def test_status_above_signed_range_prints_unsigned_and_carries_signed():
    with pytest.raises(nuv_sdk.UnknownError) as caught:
        raise_for_status(2**31)
    assert caught.value.message == "Unknown error code: 2147483648"
    assert caught.value.error_code == -(2**31)


def test_null_pointer_status_is_an_internal_fault_outside_exception():
    with pytest.raises(BaseException) as caught:
        try:
            raise_for_status(1)
        except Exception:  # must not catch it
            pytest.fail("the internal fault was caught as an Exception")
    fault = type(caught.value)
    assert fault.__bases__ == (BaseException,)
    assert "null pointer" in str(caught.value)
    assert not hasattr(nuv_sdk, fault.__name__)
    assert fault.__doc__


def test_status_zero_raises_nothing():
    assert raise_for_status(0) is None


def test_every_class_is_caught_by_except_exception():
    for name in ALL_CLASSES:
        args = ("m", "d") if name == "ModelDownloadError" else ("m", 1) if name == "UnknownError" else ("m",)
        try:
            raise getattr(nuv_sdk, name)(*args)
        except Exception as caught:
            assert caught.message == "m"
