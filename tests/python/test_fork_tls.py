"""Forking while threads of the library are inside a TLS step: process pools (start
method "fork") made right after three telemetry sessions began exporting over https,
while the telemetry thread makes their exporters and shakes hands. The pool's workers use
TLS themselves, through Python's ssl and through Model.download_async: a child that
inherited an OpenSSL lock held by the parent's telemetry thread would hang on it for good.

One subprocess makes the pools one after another; a pool that does not finish in time
counts as hung and is terminated, so a hang fails the test instead of CI."""

import json
import subprocess
import sys
import textwrap

import trustme
from otlp_receiver import Receiver
from test_model_download import hooks_environment, publish, server  # noqa: F401
from test_process_exit import child_environment, model_path  # noqa: F401

RUNS = 20
POOL_LIMIT = 20  # seconds a pool may take before it counts as hung (a sound one takes well under one)
BODY = bytes(range(256)) * 16

SCRIPT = textwrap.dedent("""
    import asyncio, json, multiprocessing, os, ssl, sys, time, warnings
    # Forking a process with threads is the point here; CPython 3.12 and later warn of it.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    import nuv_sdk

    model = nuv_sdk.Model.from_file(sys.argv[1])
    directory, runs, limit = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    config = nuv_sdk.ProcessorConfig(48000, 480)

    async def download():
        return await nuv_sdk.Model.download_async("enh", os.path.join(directory, str(os.getpid())))

    def in_worker(index):
        ssl.create_default_context()  # reads the system's roots
        return os.path.basename(asyncio.run(download()))

    outcomes = []
    for run in range(runs):
        processors = [nuv_sdk.Processor(model, config, nuv_sdk.OtelConfig(True)) for _ in range(3)]
        time.sleep(0.05)
        pool = multiprocessing.get_context("fork").Pool(2)
        try:
            outcomes.append(pool.map_async(in_worker, range(2)).get(limit))
            pool.close()
        except multiprocessing.TimeoutError:
            outcomes.append("hung")
            pool.terminate()
        pool.join()
        del processors  # ends the sessions: the last end waits for their final exports
    print(json.dumps(outcomes))
""")


def test_fork_pools_made_as_sessions_start_exporting_over_https_all_finish(server, model_path, tmp_path):  # noqa: F811
    server.reset()
    publish(server, body=BODY)
    ca = trustme.CA()
    roots = tmp_path / "roots.pem"
    roots.write_bytes(ca.cert_pem.bytes() + server.ca_file.read_bytes())
    with Receiver(tls=ca) as receiver:
        env = child_environment(**hooks_environment(server, roots), OTEL_EXPORTER_OTLP_ENDPOINT=receiver.url)
        command = [sys.executable, "-c", SCRIPT, str(model_path), str(tmp_path / "models"), str(RUNS), str(POOL_LIMIT)]
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=RUNS * (POOL_LIMIT + 10))
        exported = len(receiver.requests)
    assert result.returncode == 0, result.stderr
    outcomes = json.loads(result.stdout)
    assert outcomes.count("hung") == 0, f"{outcomes.count('hung')} of {RUNS} pools hung"
    assert outcomes == [["enh.nuvmodel"] * 2] * RUNS
    assert exported >= 2 * 3 * RUNS  # every session exported at its start and at its end
