"""Sizes a model file declares are bounded before anything is allocated from
them, and a block size whose buffers cannot be had is an unsupported
configuration: either fails with its error, within a small address space."""

import nuv_sdk
from address_space import run_limited
from models import dfn_model_path, fast_enhancer_model_path

from tools.nuvmodel import Analysis, DefaultEnhancement, Enhancement, Passthrough, StftConfig, model_file

OPEN_EACH = """
    for path in sys.argv[2:]:
        try:
            model = nuv_sdk.Model.from_file(path)
            nuv_sdk.Processor(model)
        except nuv_sdk.ModelInvalidError:
            print("refused")
        else:
            print("loaded")
"""


def write(tmp_path, name, **fields):
    path = tmp_path / f"{name}.nuvmodel"
    path.write_bytes(model_file(name, network=Passthrough(), **fields))
    return path


def test_oversized_declared_sizes_are_refused_as_invalid_models(tmp_path):
    stft = lambda rate, fft, hop=None: StftConfig(rate, fft, fft, hop or fft // 2)  # noqa: E731
    refused = [
        write(tmp_path, "fft-2-28", metadata=Enhancement(stft=stft(48000, 2**28))),
        write(tmp_path, "fft-2-24", metadata=Enhancement(stft=stft(48000, 2**24))),
        write(tmp_path, "fft-one-second-and-one", metadata=Enhancement(stft=stft(48000, 48001))),
        write(tmp_path, "rate-above-bound", metadata=Enhancement(stft=stft(192001, 1024))),
        write(tmp_path, "lookahead", metadata=Enhancement(stft=stft(48000, 960), lookahead_frames=3001)),
        write(tmp_path, "analysis-window", metadata=Analysis(stft=stft(16000, 512), window_frames=2**40)),
        write(tmp_path, "stack-arena", metadata=DefaultEnhancement(), stack_arena_size=(256 << 20) + 1),
        write(tmp_path, "heap-arena", metadata=DefaultEnhancement(), heap_arena_size=2**40),
    ]
    loaded = [
        write(tmp_path, "fft-one-second", metadata=Enhancement(stft=stft(48000, 48000))),
        write(tmp_path, "lookahead-one-minute", metadata=Enhancement(stft=stft(48000, 960), lookahead_frames=3000)),
    ]
    result = run_limited(OPEN_EACH, *refused, *loaded)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["refused"] * len(refused) + ["loaded"] * len(loaded)


def test_the_realistic_presets_load(tmp_path):
    for path, kind in (
        (dfn_model_path(tmp_path, "realistic"), nuv_sdk.Processor),
        (dfn_model_path(tmp_path, "realistic_vad"), nuv_sdk.Vad),
        (fast_enhancer_model_path(tmp_path, "realistic"), nuv_sdk.Processor),
    ):
        model = nuv_sdk.Model.from_file(path)
        kind(model, nuv_sdk.ProcessorConfig.optimal(model))


INITIALIZE_HUGE_BLOCKS = """
    for kind, path in ((nuv_sdk.Processor, sys.argv[2]), (nuv_sdk.Vad, sys.argv[3])):
        engine = kind(nuv_sdk.Model.from_file(path))
        for block in (2**40, 2**62, 2**64 - 1):
            for variable in (False, True):
                try:
                    engine.initialize(nuv_sdk.ProcessorConfig(48000, block, variable))
                except nuv_sdk.AudioConfigUnsupportedError:
                    print("unsupported")
                try:
                    engine.process(np.zeros(16, np.float32))
                except nuv_sdk.NotInitializedError:
                    print("not-initialized")
        engine.initialize(nuv_sdk.ProcessorConfig(48000, 16))
        engine.process(np.zeros(16, np.float32))
    print("done")
"""


def test_block_sizes_whose_buffers_cannot_be_had_are_unsupported(tmp_path):
    result = run_limited(
        INITIALIZE_HUGE_BLOCKS, dfn_model_path(tmp_path, "tiny_plain"), dfn_model_path(tmp_path, "tiny_dfn_vad")
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["unsupported", "not-initialized"] * 12 + ["done"]
