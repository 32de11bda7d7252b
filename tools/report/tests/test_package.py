"""The package installed the way a user would, offline: a fresh virtual environment that sees
Debian's numpy, scipy and matplotlib, `pip install --no-deps --no-build-isolation`, then the
installed kalventro-report and ovalis commands and the library API, run from outside the tree."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).parent
SOURCE = HERE.parent
FIX = HERE / "fixtures"


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("package")
    # A copy of the sources: building writes its build folders beside pyproject.toml.
    src = tmp / "src"
    shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info", "build"))
    env = tmp / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env)], check=True, timeout=300)
    offline = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    res = subprocess.run([str(env / "bin" / "python"), "-m", "pip", "install", "--no-deps", "--no-build-isolation",
                          "--no-index", str(src)], capture_output=True, text=True, timeout=600, env=offline)
    assert res.returncode == 0, res.stdout + res.stderr
    return env, tmp


def test_installed_commands(venv):
    env, tmp = venv
    work = tmp / "work"
    shutil.copytree(FIX / "collision", work / "run")
    res = subprocess.run([str(env / "bin" / "kalventro-report"), "--json", "--no-pictures", "run"], cwd=work,
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    assert json.loads(res.stdout)["folders"][0]["this_run"]["outcome"] == "collided"
    res = subprocess.run([str(env / "bin" / "ovalis"), "run/ovalis.in", "--out", "map"], cwd=work,
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    assert (work / "map" / "encounter-map.png").stat().st_size > 1000


def test_installed_library(venv):
    """The installed package, not the source tree, answers to the API."""
    env, tmp = venv
    code = ("import kalventro_report as k, sys; r = k.load_study([sys.argv[1]]);"
            "print(k.__file__); print(r.study.direct.collisions, r.to_dict()['schema_version'])")
    res = subprocess.run([str(env / "bin" / "python"), "-c", code, str(FIX / "collision")], cwd=tmp,
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    where, figures = res.stdout.splitlines()
    assert where.startswith(str(env)) and figures == "1 3"
