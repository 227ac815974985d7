"""The decode errors a reader must report, in the shape the reader's tests compare
against: the error's kind and its fields."""

from __future__ import annotations


def end_of_data(missing: int) -> dict:
    return {"kind": "EndOfData", "missing_bytes": missing}


def invalid_bool(found: int) -> dict:
    return {"kind": "InvalidBool", "found": found}


def other(message: str) -> dict:
    return {"kind": "Other", "message": message}


def unexpected_variant(type_name: str, low: int, high: int, found: int) -> dict:
    return {
        "kind": "UnexpectedVariant",
        "type_name": type_name,
        "allowed_min": low,
        "allowed_max": high,
        "found": found,
    }
