"""`pip install` of the source tree into a fresh virtual environment, without network access."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import SOURCE_DIR

SKIP = {".git", "_skbuild", "__pycache__"}


@pytest.mark.slow
@pytest.mark.skipif(os.environ.get("R7Q_SANITIZED") == "1", reason="the installed module is an uninstrumented build")
def test_pip_install_into_a_fresh_venv_imports_and_matches(tmp_path):
    if not (SOURCE_DIR / "pyproject.toml").is_file():
        pytest.skip("no source tree")
    src = tmp_path / "src"
    def skipped(folder, names):
        top = os.path.samefile(folder, SOURCE_DIR)
        return [n for n in names if n in SKIP or (top and n.startswith("build"))]

    shutil.copytree(SOURCE_DIR, src, ignore=skipped)
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS")}
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = "8"
    env["PIP_NO_INDEX"] = "1"
    python = str(venv / "bin" / "python")
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q", str(src)],
                          capture_output=True, text=True, env=env, timeout=900)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    script = textwrap.dedent("""
        import numpy as np, r7q
        assert "site-packages" in r7q.__file__, r7q.__file__
        m = np.array([[50 + 7 * i, 60 + (i * 37) % 200, (i * 53) % 360, 1, 60] for i in range(30)])
        rec = r7q.Record(minutiae=m, width=300, height=300)
        s = r7q.match(r7q.convert(rec, "360", probe=True), r7q.convert(rec, r7q.Flavor.ROT360))
        assert s.score > 0
        print("ok", r7q.__version__)
    """)
    done = subprocess.run([python, "-c", script], capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("ok 6.6")
