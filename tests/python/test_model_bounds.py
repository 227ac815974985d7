"""Sizes a model file declares are bounded before anything is allocated from
them, and a block size whose buffers cannot be had is an unsupported
configuration: either fails with its error, within a small address space.
Settings the processing reads from a model must be ones it can work with."""

import dataclasses

import nuv_sdk
import pytest
from address_space import run_limited
from models import dfn_model_path, fast_enhancer_model_path

from tools.nuvmodel import (
    Analysis,
    DefaultEnhancement,
    Duration,
    DynamicOaConfig,
    Enhancement,
    Passthrough,
    StftConfig,
    VadConfig,
    dfn,
    fast_enhancer,
    model_file,
)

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


# Opens each (path, class) pair of sys.argv[2:] and makes the processor or detector;
# the last line is how far the process's peak resident memory rose meanwhile, in MiB.
# (The peak is VmHWM: ru_maxrss starts from the parent's resident size at the fork.)
OPEN_AND_CREATE = """
    def peak_mib():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024

    before = peak_mib()
    for path, kind in zip(sys.argv[2::2], sys.argv[3::2]):
        try:
            getattr(nuv_sdk, kind)(nuv_sdk.Model.from_file(path))
        except nuv_sdk.ModelInvalidError:
            print("refused")
        else:
            print("loaded")
    print(f"{peak_mib() - before:.1f}")
"""

# 8000 Hz with FFT 160: one minute is 3000 frames, few enough that the weights of
# every network fit its window at and one past the bound.
WINDOW_STFT = {"sample_rate": 8000, "fft_size": 160, "hop_size": 80}
WINDOW_BOUND = 60 * 8000 // 160


def look_back_models(tmp_path, frames):
    """One model file per network whose look-back window holds `frames` frames, with
    weights and arenas that fit it: (path, the class that runs it)."""
    dfn_sizes = dfn.TINY.replace(window_frames=frames, **WINDOW_STFT)
    vad_sizes = dfn_sizes.replace(vad=dfn.PRESETS["tiny_dfn_vad"].sizes.vad)
    fast_sizes = fast_enhancer.TINY.replace(window_frames=frames, **WINDOW_STFT)
    files = [
        ("dfn", dfn.dfn_model_file(dfn_sizes), "Processor"),
        ("dfn-vad", dfn.dfn_model_file(vad_sizes, "DfnVad"), "Vad"),
        ("fast-enhancer", fast_enhancer.fast_enhancer_model_file(fast_sizes), "Processor"),
    ]
    return write_models(tmp_path, frames, files)


def write_models(tmp_path, frames, files):
    out = []
    for name, data, kind in files:
        path = tmp_path / f"{name}-{frames}.nuvmodel"
        path.write_bytes(data)
        out += [path, kind]
    return out


def test_look_back_windows_past_one_minute_are_refused(tmp_path):
    past = look_back_models(tmp_path, WINDOW_BOUND + 1)
    at_bound = look_back_models(tmp_path, WINDOW_BOUND)
    result = run_limited(OPEN_AND_CREATE, *past, *at_bound)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[:-1] == ["refused"] * 3 + ["loaded"] * 3


def test_a_million_frame_look_back_window_is_refused_before_anything_is_allocated(tmp_path):
    # The tiny presets' weights and arenas with a window of a million frames in the
    # settings: each runner's window alone would take 2 * 17 * 10**6 floats (136 MB).
    million = 10**6
    dfn_tree = dfn.dfn_tree(dfn.TINY)
    dfn_tree.config = dfn.DfnConfig(dfn.TINY.replace(window_frames=million))
    vad_sizes = dfn.PRESETS["tiny_dfn_vad"].sizes.replace(window_frames=million)
    fast_tree = fast_enhancer.fast_enhancer_tree(fast_enhancer.TINY)
    fast_tree.config = fast_enhancer.FastEnhancerConfig(fast_enhancer.TINY.replace(window_frames=million))
    files = [
        ("dfn", dfn.dfn_model_file("tiny_plain", tree=dfn_tree), "Processor"),
        ("dfn-vad", dfn.dfn_model_file(vad_sizes, "DfnVad", arenas=dfn.arena_sizes("tiny_dfn_vad")), "Vad"),
        ("fast-enhancer", fast_enhancer.fast_enhancer_model_file("tiny_causal", tree=fast_tree), "Processor"),
    ]
    # Room for the window, so that only the refusal keeps the peak low.
    result = run_limited(OPEN_AND_CREATE, *write_models(tmp_path, million, files), headroom_mb=1024)
    assert result.returncode == 0, result.stderr
    *outcomes, peak_rise = result.stdout.split()
    assert outcomes == ["refused"] * 3
    assert float(peak_rise) < 32


FINITE_MIXER = DynamicOaConfig(
    smoothing_time=Duration(0, 10_000_000),
    min_speech_duration=Duration(0, 50_000_000),
    speech_hold_duration=Duration(0, 200_000_000),
    vad_threshold_low_clip=0.2,
    vad_threshold_max=0.6,
    max_dry_wet=0.9,
    routing_threshold=0.65,
    routing_duration=Duration(0, 100_000_000),
)
MIXER_FIELDS = ("vad_threshold_low_clip", "vad_threshold_max", "max_dry_wet", "routing_threshold")


def mixer_model(tmp_path, name, mixer):
    """The tiny Dfn with a voice-activity head, carrying smooth-mixer settings."""
    metadata = dataclasses.replace(dfn.model_metadata(dfn.PRESETS["tiny_vad"].sizes), dynamic_oa_config=mixer)
    path = tmp_path / f"{name}.nuvmodel"
    path.write_bytes(dfn.dfn_model_file("tiny_vad", metadata=metadata))
    return nuv_sdk.Model.from_file(path)


def detector_model(tmp_path, name, sensitivity):
    """The tiny DfnVad with the given speech threshold in its detector defaults."""
    sizes = dfn.PRESETS["tiny_dfn_vad"].sizes
    metadata = dfn.model_metadata(sizes, "DfnVad")
    metadata.vad_config = VadConfig(sensitivity, Duration(0, 100_000_000), Duration(0, 200_000_000))
    path = tmp_path / f"{name}.nuvmodel"
    path.write_bytes(dfn.dfn_model_file("tiny_dfn_vad", metadata=metadata))
    return nuv_sdk.Model.from_file(path)


# The single mixer values that are not finite and that the mixer still works with: the
# other of the two level thresholds takes over from a NaN, and a -inf threshold counts
# every probability as speech. The C++ tests hold the whole table, with the environment.
MIXER_VALUES_THAT_WORK = {
    ("vad_threshold_low_clip", "nan"),
    ("vad_threshold_max", "nan"),
    ("vad_threshold_low_clip", "-inf"),
    ("vad_threshold_max", "-inf"),
    ("routing_threshold", "-inf"),
}


@pytest.mark.parametrize("value", ["nan", "inf", "-inf"])
def test_settings_that_are_not_finite_are_refused_where_they_break_processing(tmp_path, value):
    with pytest.raises(nuv_sdk.ModelInvalidError):
        nuv_sdk.Vad(detector_model(tmp_path, "detector", float(value)))
    for field in MIXER_FIELDS:
        model = mixer_model(tmp_path, field, dataclasses.replace(FINITE_MIXER, **{field: float(value)}))
        if (field, value) in MIXER_VALUES_THAT_WORK:
            nuv_sdk.Processor(model)
        else:
            with pytest.raises(nuv_sdk.ModelInvalidError):
                nuv_sdk.Processor(model)


def test_finite_detector_and_mixer_settings_still_load(tmp_path):
    for sensitivity in (0.0, 0.5, 1.0):
        nuv_sdk.Vad(detector_model(tmp_path, f"detector-{sensitivity}", sensitivity))
    nuv_sdk.Processor(mixer_model(tmp_path, "mixer", FINITE_MIXER))
