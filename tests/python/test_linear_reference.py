"""Anchors the linear layer's reference to PyTorch.

The C++ tests of the linear layer compare against a double-precision loop written from
nn.Linear's definition, y[r, o] = b[o] + sum_i x[r, i] * weight[o, i], with the layer's
stored weight being PyTorch's weight transposed ([in, out]). This checks that loop and
that layout convention against torch.nn.Linear itself.
"""

import contextlib

import numpy as np
import pytest

with contextlib.suppress(ModuleNotFoundError):  # without PyTorch the tests marked torch skip
    import torch

pytestmark = pytest.mark.torch


def reference(x: np.ndarray, stored_weight: np.ndarray, bias: np.ndarray | None) -> np.ndarray:
    """The loop of the C++ tests: rows of x times the stored [in, out] weight, plus bias."""
    rows, in_features = x.shape
    out_features = stored_weight.shape[1]
    y = np.zeros((rows, out_features), dtype=np.float64)
    for r in range(rows):
        for o in range(out_features):
            total = 0.0 if bias is None else float(bias[o])
            for i in range(in_features):
                total += float(x[r, i]) * float(stored_weight[i, o])
            y[r, o] = total
    return y


def test_reference_loop_is_nn_linear_with_transposed_weight():
    torch.manual_seed(0)
    for bias in (True, False):
        layer = torch.nn.Linear(6, 5, bias=bias)
        # Rank 3 input: nn.Linear acts on the last axis, the leading axes become rows.
        x = torch.randn(2, 3, 6)
        with torch.no_grad():
            want = layer(x).double().numpy().reshape(6, 5)
        stored_weight = layer.weight.detach().numpy().T  # [in, out], as the model file holds it
        stored_bias = layer.bias.detach().numpy() if bias else None
        got = reference(x.numpy().reshape(6, 6), stored_weight, stored_bias)
        np.testing.assert_allclose(got, want, rtol=1e-5, atol=1e-6)
