"""The type stub shipped beside the module describes the module's names."""

import ast
import pathlib

import nuv_sdk


def test_stub_is_installed_and_matches_the_module():
    stub = pathlib.Path(nuv_sdk.__file__).with_name("nuv_sdk.pyi")
    assert stub.is_file()
    assert (stub.parent / "nuv_sdk-stubs" / "__init__.pyi").read_text() == stub.read_text()
    tree = ast.parse(stub.read_text())
    declared = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    all_node = next(node for node in tree.body if isinstance(node, ast.Assign)
                    and node.targets[0].id == "__all__")
    assert ast.literal_eval(all_node.value) == nuv_sdk.__all__
    assert declared == set(nuv_sdk.__all__)
