"""Forking while threads of the library are inside a TLS step: process pools (start
method "fork") made right after three telemetry sessions began exporting over https,
while the telemetry thread builds their exporters' root stores and shakes hands. Every
worker uses TLS itself (Python's ssl as it starts, then Model.download_async against the
artifact server): a child that inherited an OpenSSL lock held by the parent's telemetry
thread would hang on it for good.

One subprocess makes the pools one after another and stops at the first that does not
finish in time; its process group is killed afterwards, hung workers included, so a hang
fails the test instead of CI."""

import json
import os
import signal
import subprocess
import sys
import textwrap

import trustme
from otlp_receiver import Receiver
from test_model_download import hooks_environment, publish, server  # noqa: F401
from test_process_exit import child_environment, model_path  # noqa: F401

RUNS = 20
WORKERS = 4  # each one a fork, and each one's TLS use a chance to meet a lock left held
POOL_LIMIT = 20  # seconds a pool may take before it counts as hung (a sound one takes well under one)
BODY = bytes(range(256)) * 16

SCRIPT = textwrap.dedent("""
    import asyncio, json, multiprocessing, os, ssl, sys, time, warnings
    # Forking a process with threads is the point here; CPython 3.12 and later warn of it.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    import nuv_sdk

    model = nuv_sdk.Model.from_file(sys.argv[1])
    directory, runs, workers, limit = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    config = nuv_sdk.ProcessorConfig(48000, 480)

    async def download():
        return await nuv_sdk.Model.download_async("enh", os.path.join(directory, str(os.getpid())))

    def in_worker(index):
        return os.path.basename(asyncio.run(download()))

    def pool_outcome():
        # Every worker reads the system's roots as it starts, so a worker that hangs there
        # and never takes a task is found when the pool's workers fail to end.
        pool = multiprocessing.get_context("fork").Pool(workers, initializer=ssl.create_default_context)
        deadline = time.monotonic() + limit
        try:
            downloaded = pool.map_async(in_worker, range(workers)).get(limit)
        except multiprocessing.TimeoutError:
            return "hung"
        pool.close()
        while multiprocessing.active_children():
            if time.monotonic() > deadline:
                return "hung"
            time.sleep(0.01)
        pool.join()
        return downloaded

    outcomes = []
    for run in range(runs):
        processors = [nuv_sdk.Processor(model, config, nuv_sdk.OtelConfig(True)) for _ in range(3)]
        time.sleep(0.05)
        outcomes.append(pool_outcome())
        if outcomes[-1] == "hung":
            break
        del processors  # ends the sessions: the last end waits for their final exports
    print(json.dumps(outcomes), flush=True)
    os._exit(0)  # a hung pool is left as it is: its workers go with the process group
""")


def test_fork_pools_made_as_sessions_start_exporting_over_https_all_finish(server, model_path, tmp_path):  # noqa: F811
    server.reset()
    publish(server, body=BODY)
    ca = trustme.CA()
    roots = tmp_path / "roots.pem"
    roots.write_bytes(ca.cert_pem.bytes() + server.ca_file.read_bytes())
    command = [sys.executable, "-c", SCRIPT, str(model_path), str(tmp_path / "models")]
    command += [str(RUNS), str(WORKERS), str(POOL_LIMIT)]
    # Files, not pipes: a hung worker would keep a pipe open.
    out, errors = tmp_path / "outcomes.json", tmp_path / "errors.txt"
    with Receiver(tls=ca) as receiver, out.open("w") as stdout, errors.open("w") as stderr:
        env = child_environment(**hooks_environment(server, roots), OTEL_EXPORTER_OTLP_ENDPOINT=receiver.url)
        child = subprocess.Popen(command, env=env, stdout=stdout, stderr=stderr, start_new_session=True)
        try:
            child.wait(timeout=RUNS * POOL_LIMIT + 60)
        finally:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
        exported = len(receiver.requests)
    assert child.returncode == 0, errors.read_text()
    outcomes = json.loads(out.read_text())
    assert "hung" not in outcomes, f"pool {len(outcomes)} of {RUNS} hung"
    assert outcomes == [["enh.nuvmodel"] * WORKERS] * RUNS
    assert exported >= 2 * 3 * RUNS  # every session exported as it started and as it ended
