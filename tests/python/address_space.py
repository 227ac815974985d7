"""Runs a test program in a child interpreter whose address space may grow by
at most a given amount past what the interpreter, NumPy and nuv_sdk take, so
that no result depends on the machine's memory and a runaway allocation fails
at once instead of swapping."""

import os
import subprocess
import sys
import textwrap

PRELUDE = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import nuv_sdk

    def _address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
    _limit = _address_space() + int(sys.argv[1]) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (_limit, _limit))
""")


def run_limited(program, *args, headroom_mb=100, timeout=120):
    """Runs PRELUDE + `program` with `args` (sys.argv[2:]); returns the
    completed process."""
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    return subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(program), str(headroom_mb), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=environment,
    )
