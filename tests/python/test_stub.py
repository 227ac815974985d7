"""The type stub shipped beside the module describes the module's names."""

import ast
import asyncio
import pathlib

import numpy as np
import nuv_sdk
import pytest
import typed_usage
from models import dfn_model_path

from tools.nuvmodel.analysis import write as write_analysis_model


def test_stub_is_installed_and_matches_the_module():
    stub = pathlib.Path(nuv_sdk.__file__).with_name("nuv_sdk.pyi")
    assert stub.is_file()
    assert (stub.parent / "nuv_sdk-stubs" / "__init__.pyi").read_text() == stub.read_text()
    tree = ast.parse(stub.read_text())
    declared = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    all_node = next(node for node in tree.body if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    assert ast.literal_eval(all_node.value) == nuv_sdk.__all__
    assert declared == set(nuv_sdk.__all__)


def test_module_attributes_are_the_public_names_and_dunders():
    # A test build (NUV_TEST_HOOKS) adds the status hook; a released module has
    # nothing but these.
    names = {name for name in dir(nuv_sdk) if not (name.startswith("__") and name.endswith("__"))}
    assert names - {"_raise_for_status"} == set(nuv_sdk.__all__)


def test_the_typed_usage_runs_against_the_module(tmp_path):
    enhancer_path = dfn_model_path(tmp_path, "tiny_plain")
    model = typed_usage.load(str(enhancer_path), enhancer_path, enhancer_path)
    assert typed_usage.module_functions() == ("0.23.0", 7)
    assert len(typed_usage.configurations(model)) == 4
    block = np.zeros(model.get_optimal_block_size(model.get_optimal_sample_rate()), np.float32)
    assert typed_usage.enhance(model, block).shape == block.shape
    detector = nuv_sdk.Model.from_file(dfn_model_path(tmp_path, "tiny_dfn_vad"))
    speech, probability = typed_usage.detect(detector, block)
    assert isinstance(speech, bool) and 0.0 <= probability <= 1.0
    enhanced, speech = asyncio.run(typed_usage.awaited(model, detector, block))
    assert enhanced.shape == block.shape and isinstance(speech, bool)
    analysis_path = tmp_path / "tiny_sorvant.nuvmodel"
    write_analysis_model("tiny_sorvant", analysis_path)
    analysis = nuv_sdk.Model.from_file(analysis_path)
    assert len(typed_usage.analyse(analysis, np.zeros(16, np.float32))) == 4
    assert [type(error).__name__ for error in typed_usage.errors()] == [
        name for name in nuv_sdk.__all__ if name.endswith("Error")
    ]


@pytest.mark.parametrize("name", ["ProcessorAsync", "VadAsync"])
def test_the_async_classes_tell_about_cancelling_and_dropping_in_module_and_stub(name):
    tree = ast.parse(pathlib.Path(nuv_sdk.__file__).with_name("nuv_sdk.pyi").read_text())
    stub = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == name)
    stub_process = next(
        node for node in stub.body if isinstance(node, ast.FunctionDef) and node.name == "process_async"
    )
    runtime = getattr(nuv_sdk, name)
    for class_doc in (runtime.__doc__, ast.get_docstring(stub)):
        assert "Dropping the last reference with telemetry on" in class_doc
        assert "terminate_session_async() first" in " ".join(class_doc.split())
    for method_doc in (runtime.process_async.__doc__, ast.get_docstring(stub_process)):
        assert "Cancelling it while it waits" in method_doc
        assert "the block is still processed" in " ".join(method_doc.split())


# The exception classes' fields, which carry no docstring in the module or the stub.
UNDOCUMENTED = {"message", "details", "error_code"}


def documented_names():
    """(name, module docstring, stub docstring) of the module and of every public
    function, class, method and property that the stub declares."""
    tree = ast.parse(pathlib.Path(nuv_sdk.__file__).with_name("nuv_sdk.pyi").read_text())
    found = [("nuv_sdk", nuv_sdk.__doc__, ast.get_docstring(tree))]

    def walk(body, owner, prefix):
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_"):
                runtime = getattr(owner, node.name)
                found.append((prefix + node.name, runtime.__doc__, ast.get_docstring(node)))
                if isinstance(node, ast.ClassDef):
                    walk(node.body, runtime, f"{prefix}{node.name}.")

    walk(tree.body, nuv_sdk, "")
    return found


def test_module_and_stub_give_every_public_name_the_same_docstring():
    # help() shows the module's text (after the signature line), an editor the
    # stub's: the same words, wrapped as each likes.
    def words(text):
        return " ".join(text.split()) if text else ""

    found = documented_names()
    assert {name.split(".")[0] for name, _, _ in found} == {"nuv_sdk", *nuv_sdk.__all__}
    assert [name for name, module_doc, stub_doc in found if words(module_doc) != words(stub_doc)] == []
    assert [name for name, module_doc, _ in found if not module_doc and name.split(".")[-1] not in UNDOCUMENTED] == []
