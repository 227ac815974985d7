"""ProcessorParameter and VadParameter members."""

import nuv_sdk
import pytest

MEMBERS = [
    (nuv_sdk.ProcessorParameter, "Bypass", 0),
    (nuv_sdk.ProcessorParameter, "EnhancementLevel", 1),
    (nuv_sdk.ProcessorParameter, "VoiceGain", 2),
    (nuv_sdk.VadParameter, "SpeechHoldDuration", 0),
    (nuv_sdk.VadParameter, "Sensitivity", 1),
    (nuv_sdk.VadParameter, "MinimumSpeechDuration", 2),
]


@pytest.mark.parametrize("cls, name, value", MEMBERS)
def test_member_value_repr_and_equality(cls, name, value):
    member = getattr(cls, name)
    assert type(member) is cls
    assert member is getattr(cls, name)
    assert repr(member) == f"{cls.__name__}.{name}"
    assert int(member) == value
    assert member == value and not (member != value)
    assert member == member
    assert member != value + 1
    assert member != name and not (member == name)
    with pytest.raises(TypeError):
        hash(member)


def test_members_of_different_values_and_classes():
    P, V = nuv_sdk.ProcessorParameter, nuv_sdk.VadParameter
    assert P.Bypass != P.VoiceGain
    assert not (P.VoiceGain != 2)
    assert P.Bypass == 0 and P.Bypass == False  # noqa: E712  (bool is an integer)
    assert not (P.Bypass == "Bypass")
    # A member of the other enum is neither a member of this one nor an integer.
    assert P.Bypass != V.SpeechHoldDuration
    assert P.Bypass != 0.0
    with pytest.raises(TypeError):
        _ = P.Bypass < P.VoiceGain
    with pytest.raises(TypeError):
        _ = P.Bypass >= 0
    assert P.Bypass != 2**80


def test_members_cannot_be_replaced():
    with pytest.raises(TypeError):
        nuv_sdk.ProcessorParameter.Bypass = 5
