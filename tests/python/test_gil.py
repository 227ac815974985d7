"""Daemon threads inside a native call when the interpreter exits: the
interpreter ends each such thread when it asks for the lock back, and the
process must exit with its normal status (no abort)."""

import concurrent.futures
import subprocess
import sys
import textwrap

import pytest
from models import dfn_model_path

from tools.nuvmodel.analysis import write as write_analysis_model

RUNS = 20

# Eight daemon threads loop in process(); two of them send blocks of the wrong
# length, so that a native call that fails is in flight at exit as well.
PROGRAM = textwrap.dedent("""
    import sys, threading
    import numpy as np
    import nuv_sdk

    model = nuv_sdk.Model.from_file(sys.argv[1])
    kind = getattr(nuv_sdk, sys.argv[2])
    started = threading.Barrier(9)

    def loop(index):
        engine = kind(model, nuv_sdk.ProcessorConfig(48000, 480))
        audio = np.zeros(480 if index >= 2 else 479, np.float32)
        started.wait()
        while True:
            try:
                engine.process(audio)
            except nuv_sdk.AudioConfigMismatchError:
                pass

    for index in range(8):
        threading.Thread(target=loop, args=(index,), daemon=True).start()
    started.wait()
""")


# Four analyzer pairs: a daemon thread buffering into each collector and one
# analysing each window, all looping when the interpreter exits.
ANALYSIS_PROGRAM = textwrap.dedent("""
    import sys, threading
    import numpy as np
    import nuv_sdk

    model = nuv_sdk.Model.from_file(sys.argv[1])
    config = nuv_sdk.ProcessorConfig.optimal(model)
    started = threading.Barrier(9)

    def collect(collector):
        audio = np.zeros(config.block_size, np.float32)
        started.wait()
        while True:
            collector.buffer(audio)

    def analyse(analyzer):
        started.wait()
        while True:
            analyzer.analyze_buffered()

    for _ in range(4):
        collector, analyzer = nuv_sdk.analyzer_pair(model)
        collector.initialize(config)
        threading.Thread(target=collect, args=(collector,), daemon=True).start()
        threading.Thread(target=analyse, args=(analyzer,), daemon=True).start()
    started.wait()
""")


def run_many(program, *args):
    def run(_):
        return subprocess.run([sys.executable, "-c", program, *args], capture_output=True, text=True, timeout=60)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, range(RUNS)))
    return [(r.returncode, r.stderr[-300:]) for r in results if r.returncode != 0 or r.stderr]


def test_daemon_collector_and_analyzer_threads_at_exit_end_quietly(tmp_path):
    path = tmp_path / "tiny_sorvant.nuvmodel"
    write_analysis_model("tiny_sorvant", path)
    assert run_many(ANALYSIS_PROGRAM, str(path)) == []


@pytest.mark.parametrize("kind, preset", [("Processor", "tiny_plain"), ("Vad", "tiny_dfn_vad")])
def test_daemon_threads_inside_process_at_exit_end_quietly(tmp_path, kind, preset):
    path = dfn_model_path(tmp_path, preset)
    assert run_many(PROGRAM, str(path), kind) == []
