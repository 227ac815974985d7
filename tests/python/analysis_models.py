"""Analysis models for the Python analysis tests, written by tools/nuvmodel:
the fixture tool's seeded SorvantCrnn and LumeqUnet presets, and a tiny
SorvantCrnn whose ten outputs are chosen constants."""

import dataclasses

import numpy as np
import nuv_sdk

from tools.nuvmodel import analysis


def preset_model(tmp_path, preset="tiny_sorvant", seed=0):
    """A preset of the fixture tool (`tiny_sorvant`, `tiny_unet`, ...): 16000 Hz,
    FFT 32, hop 16."""
    path = tmp_path / f"{preset}-{seed}.nuvmodel"
    analysis.write(preset, path, seed)
    return nuv_sdk.Model.from_file(path)


def constant_outputs_model(tmp_path, outputs, weights=(0.0, 0.0, 1.0), name="constant"):
    """A tiny SorvantCrnn whose ten outputs r0..r9 are `outputs` whatever the
    audio: both heads project with zero weights onto the outputs as biases,
    through a linear output activation. With the default risk weights the risk
    score is r1."""
    head = analysis.HeadSizes(hidden=(), output_activation=analysis.ACTIVATION["Linear"])
    base = analysis.TINY_SORVANT
    sizes = base.replace(head1=head, head2=head, model=dataclasses.replace(base.model, risk_weights=tuple(weights)))
    tree = analysis.tree_for(sizes)
    for params, values in ((tree.params.head1, outputs[:3]), (tree.params.head2, outputs[3:])):
        projection = params.output_projection
        projection.weight.array = np.zeros_like(projection.weight.array)
        projection.bias.array = np.asarray(values, dtype=np.float32)
    path = tmp_path / f"{name}.nuvmodel"
    path.write_bytes(analysis.analysis_model_file(sizes, tree=tree))
    return nuv_sdk.Model.from_file(path)
