"""A bounded, seeded fuzz run past the container reader: model files of every
network kind (Passthrough, Dfn, DfnVad, FastEnhancer), mutated with their checksums fixed up, go through creation,
initialisation at a few rates and a few process calls of Processor and Vad.
No crash, no hang, no runaway memory: every failure is one of the module's
error classes."""

import os
import random

from address_space import run_limited
from models import dfn_model_path, fast_enhancer_model_path

from tools.nuvmodel import DefaultEnhancement, Enhancement, Passthrough, StftConfig, Vad, fix_crcs, model_file
from tools.nuvmodel.container import data_region_offset, section_offset

SEED = int(os.environ.get("NUV_FUZZ_SEED", "17"))
MUTANTS_PER_MODEL = int(os.environ.get("NUV_FUZZ_MUTANTS", "150"))

PROGRAM = """
    errors = tuple(getattr(nuv_sdk, name) for name in nuv_sdk.__all__ if name.endswith("Error"))
    failures = {}
    processed = 0
    audio = np.random.default_rng(0).normal(0.0, 0.3, 48000).astype(np.float32)
    for path in sys.argv[2:]:
        try:
            model = nuv_sdk.Model.from_file(path)
        except errors as error:
            failures[type(error).__name__] = failures.get(type(error).__name__, 0) + 1
            continue
        for kind in (nuv_sdk.Processor, nuv_sdk.Vad):
            try:
                engine = kind(model)
                for rate in (16000, 44100, 48000):
                    try:
                        config = nuv_sdk.ProcessorConfig.optimal(model, sample_rate=rate)
                        engine.initialize(config)
                        for _ in range(3):
                            engine.process(audio[:config.block_size])
                            processed += 1
                    except errors as error:
                        failures[type(error).__name__] = failures.get(type(error).__name__, 0) + 1
            except errors as error:
                failures[type(error).__name__] = failures.get(type(error).__name__, 0) + 1
    print(processed, sorted(failures.items()))
"""


def base_models(tmp_path):
    stft = StftConfig(16000, 512, 400, 128)
    files = [
        model_file(name, network=Passthrough(), metadata=metadata)
        for name, metadata in (
            ("default", DefaultEnhancement()),
            ("enhancement", Enhancement(stft=stft, lookahead_frames=2)),
            ("vad", Vad(stft=stft)),
        )
    ]
    for preset in ("tiny_plain", "tiny_vad", "tiny_film", "tiny_separable", "tiny_df_linear", "tiny_dfn_vad"):
        files.append(dfn_model_path(tmp_path, preset).read_bytes())
    for preset in ("tiny_causal", "tiny_lookahead", "tiny_no_blocks"):
        files.append(fast_enhancer_model_path(tmp_path, preset).read_bytes())
    return files


def mutate(data, rng):
    """One to three changed bytes, mostly in the section (settings, shapes,
    offsets), some in the tensor data; then both checksums made right."""
    buf = bytearray(data)
    start, data_start = section_offset(data), data_region_offset(data)
    for _ in range(rng.randint(1, 3)):
        in_section = data_start >= len(buf) or rng.random() < 0.8
        offset = rng.randrange(start, data_start) if in_section else rng.randrange(data_start, len(buf))
        buf[offset] = rng.choice([buf[offset] ^ (1 << rng.randrange(8)), 0x00, 0xFF, 0xFD, 0x7F, rng.randrange(256)])
    return fix_crcs(bytes(buf))


def test_mutated_models_fail_only_with_errors(tmp_path):
    rng = random.Random(SEED)
    paths = []
    for index, base in enumerate(base_models(tmp_path)):
        for mutant in range(MUTANTS_PER_MODEL):
            try:
                data = mutate(base, rng)
            except ValueError:  # the header checksum needs another width; skip this one
                continue
            path = tmp_path / f"mutant-{index}-{mutant}.nuvmodel"
            path.write_bytes(data)
            paths.append(path)
    result = run_limited(PROGRAM, *paths, headroom_mb=200, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    processed, _ = result.stdout.split(" ", 1)
    assert int(processed) > 0  # the run gets past the reader
