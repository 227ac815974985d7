"""OtelConfig: fields, conversion, representation."""

import nuv_sdk
import pytest


def test_defaults_and_representation():
    config = nuv_sdk.OtelConfig(True)
    assert (config.enable, config.session_id, config.export_interval_ms) == (True, None, 0)
    assert repr(config) == "OtelConfig(enable=true, session_id=None, export_interval_ms=0)"
    named = nuv_sdk.OtelConfig(enable=False, session_id="my-session", export_interval_ms=4294967295)
    assert repr(named) == 'OtelConfig(enable=false, session_id=Some("my-session"), export_interval_ms=4294967295)'


@pytest.mark.parametrize(
    "session_id, shown",
    [
        ('a"b', r'"a\"b"'),
        ("back\\slash", r'"back\\slash"'),
        ("t\tr\rn\nz\0", r'"t\tr\rn\nz\0"'),
        ("bell\x07 del\x7f", r'"bell\u{7} del\u{7f}"'),
        ("e\u0301", r'"e\u{301}"'),  # combining mark
        ("nbsp\u00a0zw\u200b", r'"nbsp\u{a0}zw\u{200b}"'),
        ("quote' ok", '"quote\' ok"'),
        ("grüße 東京 🎧", '"grüße 東京 🎧"'),
    ],
)
def test_session_id_in_debug_notation(session_id, shown):
    config = nuv_sdk.OtelConfig(True, session_id)
    assert repr(config) == f"OtelConfig(enable=true, session_id=Some({shown}), export_interval_ms=0)"
    assert config.session_id == session_id


def test_session_id_with_nul_is_kept_whole():
    # A NUL is accepted here (creation fails on it later), never cut short.
    config = nuv_sdk.OtelConfig(True, "a\0b")
    assert config.session_id == "a\0b"


def test_setters_convert_like_the_constructor():
    config = nuv_sdk.OtelConfig(False, "s", 5)
    config.enable = True
    config.session_id = "other"
    config.export_interval_ms = 10
    assert repr(config) == 'OtelConfig(enable=true, session_id=Some("other"), export_interval_ms=10)'
    config.session_id = None
    assert repr(config) == "OtelConfig(enable=true, session_id=None, export_interval_ms=10)"
    with pytest.raises(TypeError, match="^argument 'enable': 'int' object cannot be cast as 'bool'$"):
        config.enable = 1
    with pytest.raises(TypeError, match="^argument 'session_id': 'int' object cannot be cast as 'str'$"):
        config.session_id = 3
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        config.export_interval_ms = 2**32
    assert repr(config) == "OtelConfig(enable=true, session_id=None, export_interval_ms=10)"


@pytest.mark.parametrize("field", ["enable", "session_id", "export_interval_ms"])
def test_fields_cannot_be_deleted(field):
    config = nuv_sdk.OtelConfig(True)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(config, field)


def test_identity_equality_and_attribute_docs():
    a, b = nuv_sdk.OtelConfig(True), nuv_sdk.OtelConfig(True)
    assert a == a and a != b
    assert nuv_sdk.OtelConfig.enable.__doc__ == (
        "Whether to enable OpenTelemetry telemetry.\nOverrides the NUV_SDK_OTEL_ENABLE environment variable."
    )
    assert nuv_sdk.OtelConfig.session_id.__doc__ == (
        "Optional session ID for telemetry. If None, a random session ID is generated."
    )
    assert nuv_sdk.OtelConfig.export_interval_ms.__doc__ == (
        "OpenTelemetry metric export interval in milliseconds.\nSet to 0 to use the SDK default of 60,000 ms."
    )
