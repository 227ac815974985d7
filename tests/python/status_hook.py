"""What the module raises for each library status. The hook that raises it,
`_raise_for_status`, exists only in the test build of the module (configured
with NUV_PYTHON_TEST_HOOKS; scripts/test.sh builds it in build/src/python), so
it runs in a child interpreter that loads that build instead of the installed
module."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TEST_BUILD = os.environ.get("NUV_SDK_TEST_BUILD", str(ROOT / "build" / "src" / "python"))

PROGRAM = """
import json, sys
sys.path.insert(0, sys.argv[1])
import nuv_sdk
assert nuv_sdk.__file__.startswith(sys.argv[1]), nuv_sdk.__file__
results = {}
for status in map(int, sys.argv[2:]):
    try:
        results[status] = {"returned": repr(nuv_sdk._raise_for_status(status))}
    except BaseException as error:
        kind = type(error)
        results[status] = {
            "class": kind.__name__, "bases": [base.__name__ for base in kind.__bases__],
            "module_attribute": hasattr(nuv_sdk, kind.__name__), "documented": bool(kind.__doc__),
            "message": getattr(error, "message", None), "args": list(error.args),
            "error_code": getattr(error, "error_code", None), "text": str(error),
        }
print(json.dumps(results))
"""


def raise_for_statuses(statuses):
    """{status: what raising it gave} from the test build."""
    if not list(pathlib.Path(TEST_BUILD).glob("nuv_sdk*.so")):
        if "NUV_SDK_TEST_BUILD" in os.environ:
            pytest.fail(f"no test build of nuv_sdk in {TEST_BUILD}")
        pytest.skip("no test build of nuv_sdk (cmake -DNUV_BUILD_PYTHON=ON -DNUV_PYTHON_TEST_HOOKS=ON)")
    result = subprocess.run([sys.executable, "-c", PROGRAM, TEST_BUILD, *map(str, statuses)],
                            capture_output=True, text=True, check=True)
    return {int(status): outcome for status, outcome in json.loads(result.stdout).items()}
