import subprocess


def test_only_nuv_symbols_are_exported(libnuv):
    lib = libnuv._name
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.split()[1] in "TtDdBbRrWwVvi"]
    foreign = [n for n in names if not n.startswith("nuv_")]
    assert not foreign, foreign
    assert "nuv_get_sdk_version" in names


def test_version_queries(libnuv):
    assert libnuv.nuv_get_sdk_version() == b"0.23.0"
    assert libnuv.nuv_get_compatible_model_version() == 7
