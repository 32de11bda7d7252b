"""kalventro-ensemble under a real Slurm on this machine, started by the test: the cluster
tutorial's batch script (docs/getting-started/cluster.md) cut by a one-minute time limit, a dependent job (afterany) resuming it on two ranks
through srun --mpi=pmix, every clone file the same as an uninterrupted study without Slurm, and
the script's SIGUSR1 variant passing the signal on to the ranks.

The test starts its own munged, slurmctld and slurmd (as root, in the foreground, from a
configuration it writes in a temporary folder) and stops them by their pids at the end. Where
they cannot start it skips and says what failed.

Run by CTest (ensemble_slurm), which sets KALVENTRO_ENSEMBLE and the Open MPI variables that let
the ranks run as root."""
import ctypes
import filecmp
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
# The cluster tutorial, whose batch script and SIGUSR1 lines this test submits as they stand.
PAGE = pathlib.Path(__file__).resolve().parents[3] / "docs" / "getting-started" / "cluster.md"

DAEMONS = ["munged", "slurmctld", "slurmd"]
CLIENTS = ["sbatch", "srun", "scontrol", "sinfo", "squeue", "scancel"]
# The daemons live in /usr/sbin, which a user's PATH may lack.
SEARCH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
ENDED = {"COMPLETED", "FAILED", "TIMEOUT", "CANCELLED", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
         "BOOT_FAIL", "DEADLINE"}

# Quiet Earth clones: perihelion 1.17 AU keeps them far outside three Hill radii of the Earth, so
# every clone steps in the batch's lanes and survives to the end. 64 clones (one batch: every
# clone is under way when the limit comes) over 1e6 yr are 3.2e9 clone-steps, some 140 s on one
# core at 44 ns a clone-step: a job on one core is cut by its one-minute limit (Slurm checks
# limits every 30 s, so 60 to 90 s) with much of the study left, whatever else the machine runs.
STUDY = """# quiet Earth clones, cut by a batch job's time limit
planet = 3
a = 1.3
e = 0.1
i = 5
node = 0
argper = 127.6
posini = 0
clones = 64
seed = 7
output = "out"
total_time = 1000000

[spread]
posini = true
a = 0.001
e = 0.001
"""
CLONES = 64

# A clone writes these; a checkpoint (checkpoint.txt) is the resumption's and not compared.
CHECKPOINT = "checkpoint.txt"


def page_blocks():
    return re.findall(r"```sh\n(.*?)```", PAGE.read_text(), re.S)


def page_script():
    """The page's batch script, as a user copies it into study.sbatch."""
    scripts = [b for b in page_blocks() if b.startswith("#!/bin/bash\n")]
    assert len(scripts) == 1, "the cluster tutorial shows one batch script"
    return scripts[0]


def page_usr1_script():
    """The batch script with the page's lines for SIGUSR1 before the limit in place of its srun
    line (the #SBATCH line stays above the first command)."""
    script = page_script()
    lines = [b for b in page_blocks() if b.startswith("#SBATCH --signal=B:USR1")]
    assert len(lines) == 1, "the cluster tutorial shows the SIGUSR1 lines once"
    srun = [l for l in script.splitlines(keepends=True) if l.startswith("srun ")]
    assert len(srun) == 1
    return script.replace(srun[0], lines[0])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    """A daemon ends with the test's process, also when that is killed (a CTest timeout)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def tail(path, lines=5):
    try:
        return " | ".join(pathlib.Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return "(no log)"


class Slurm:
    """A one-node Slurm cluster of this machine, its files in one folder."""

    def __init__(self, folder):
        self.folder = folder
        self.procs = {}
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
        self.env["SLURM_CONF"] = str(folder / "slurm.conf")
        self.bin = {b: shutil.which(b, path=SEARCH) for b in DAEMONS}

    def run(self, args, cwd=None, check=True):
        res = subprocess.run(args, cwd=cwd, env=self.env, capture_output=True, text=True, timeout=60)
        if check:
            assert res.returncode == 0, f"{' '.join(args)}: {res.stderr.strip()}"
        return res

    def start(self, name, args):
        log = open(self.folder / f"{name}.log", "w")
        self.procs[name] = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        log.close()

    def wait_for(self, name, ready, seconds):
        """Polls ready() until it holds: None then, else what went wrong."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.procs[name].poll() is not None:
                return f"{name} ended with status {self.procs[name].returncode}"
            if ready():
                return None
            time.sleep(0.5)
        return f"{name} did not come up in {seconds} s"

    def boot(self):
        """Starts the three daemons; returns None, or why Slurm could not be started."""
        f = self.folder
        munge = f / "munge"
        munge.mkdir(mode=0o755)
        key = munge / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o600)
        sock = munge / "munge.sock"
        # -f: the temporary folder's parents are not the system's own munge folders.
        self.start("munged", [self.bin["munged"], "-F", "-f", f"--key-file={key}", f"--socket={sock}",
                              f"--pid-file={munge}/munged.pid", f"--seed-file={munge}/munged.seed",
                              f"--log-file={munge}/munged.log"])
        if why := self.wait_for("munged", sock.exists, 20):
            return f"{why}: {tail(f / 'munged.log')}"

        # This machine as slurmd sees it (name, cores, memory), as one node of one partition.
        node_line = self.run([self.bin["slurmd"], "-C"]).stdout.splitlines()[0]
        node = re.match(r"NodeName=(\S+)", node_line).group(1)
        (f / "state").mkdir()
        (f / "spool").mkdir()
        (f / "slurm.conf").write_text(f"""ClusterName=kalventro-test
SlurmctldHost={node}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock}
StateSaveLocation={f}/state
SlurmdSpoolDir={f}/spool
SlurmctldPidFile={f}/slurmctld.pid
SlurmdPidFile={f}/slurmd.pid
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=30
MinJobAge=900
{node_line} NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes={node} Default=YES MaxTime=INFINITE State=UP
""")
        # task/affinity binds each task to its cores, as on a cluster: a one-task job with
        # --cpus-per-task=1 runs on one core (task/none would leave it every core of the node).
        self.start("slurmctld", [self.bin["slurmctld"], "-D", "-f", self.env["SLURM_CONF"]])
        if why := self.wait_for("slurmctld", lambda: "UP" in self.run(["scontrol", "ping"], check=False).stdout, 30):
            return f"{why}: {tail(f / 'slurmctld.log')}"
        self.start("slurmd", [self.bin["slurmd"], "-D", "-N", node, "-f", self.env["SLURM_CONF"]])
        idle = lambda: self.run(["sinfo", "-h", "-n", node, "-o", "%T"], check=False).stdout.strip() == "idle"
        if why := self.wait_for("slurmd", idle, 30):
            state = self.run(["sinfo", "-h", "-n", node, "-o", "%T %E"], check=False).stdout.strip()
            return f"{why}, its node not idle (sinfo: {state!r}): {tail(f / 'slurmd.log')}"
        plugins = self.run(["srun", "--mpi=list"], check=False)
        if "pmix" not in plugins.stdout + plugins.stderr:
            return "Slurm's pmix plugin is missing (srun --mpi=list), which Debian's Open MPI needs"
        return None

    def stop(self):
        """Cancels what still runs, then ends the daemons by their pids."""
        if "slurmctld" in self.procs and self.procs["slurmctld"].poll() is None:
            jobs = self.run(["squeue", "-h", "-o", "%A"], check=False).stdout.split()
            if jobs:
                self.run(["scancel"] + jobs, check=False)
                deadline = time.monotonic() + 45  # KillWait and a margin
                while time.monotonic() < deadline and self.run(["squeue", "-h"], check=False).stdout.strip():
                    time.sleep(1)
        for name in reversed(DAEMONS):
            proc = self.procs.get(name)
            if proc is None or proc.poll() is not None:
                continue
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def submit(self, args, cwd):
        return self.run(["sbatch", "--parsable"] + args, cwd=cwd).stdout.strip().split(";")[0]

    def job(self, jid):
        """The job's fields as scontrol shows them."""
        line = self.run(["scontrol", "show", "job", "-o", jid]).stdout
        return dict(re.findall(r"(\w+)=(\S*)", line))

    def wait_job(self, jid, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            state = self.job(jid)["JobState"]
            if state in ENDED:
                return state
            time.sleep(2)
        pytest.fail(f"job {jid} did not end in {seconds} s: {self.job(jid)['JobState']}")

    def wait_log(self, path, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if path.exists() and text in path.read_text(errors="replace"):
                return
            time.sleep(0.5)
        pytest.fail(f"{path.name} did not show {text!r} in {seconds} s: {tail(path)}")


@pytest.fixture(scope="module")
def slurm(tmp_path_factory):
    if os.environ.get("KALVENTRO_SANITIZED"):
        pytest.skip("the sanitized build is too slow for a study sized to a one-minute time limit")
    if os.geteuid() != 0:
        pytest.skip("a Slurm of its own needs root (slurmd runs the jobs)")
    missing = [b for b in DAEMONS + CLIENTS if shutil.which(b, path=SEARCH) is None]
    if missing:
        pytest.skip(f"Slurm is not installed: {', '.join(missing)} missing (scripts/install-deps)")
    cluster = Slurm(tmp_path_factory.mktemp("slurm"))
    try:
        try:
            why = cluster.boot()
        except (AssertionError, OSError, subprocess.SubprocessError) as err:
            why = f"Slurm could not be set up: {str(err).splitlines()[0]}"
        if why:
            pytest.skip(why)
        yield cluster
    finally:
        cluster.stop()


def study_folder(folder, text=STUDY):
    """A submit folder as the cluster tutorial has it: the build's command at build/tools/ensemble/, the
    settings in study.toml, the batch script in study.sbatch."""
    folder.mkdir()
    (folder / "build" / "tools" / "ensemble").mkdir(parents=True)
    (folder / "build" / "tools" / "ensemble" / "kalventro-ensemble").symlink_to(os.path.abspath(ENSEMBLE))
    (folder / "study.toml").write_text(text)
    return folder


def done_clones(out):
    return sorted(p.parent.name for p in out.glob("clone-*/done.txt"))


@pytest.fixture(scope="module")
def chain(slurm, tmp_path_factory):
    """The tutorial's chain: the study cut by its time limit, and the dependent job resuming it
    (held until the first job's folder is looked at), beside the same study run without Slurm."""
    tmp = tmp_path_factory.mktemp("chain")
    here = study_folder(tmp / "slurm")
    (here / "study.sbatch").write_text(page_script())
    ref = study_folder(tmp / "reference")
    # The uninterrupted study on the core the first job leaves free.
    reference = subprocess.Popen([ENSEMBLE, "--jobs", "1", "--no-report", "study.toml"], cwd=ref,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = slurm.submit(["--ntasks=1", "--time=1", "study.sbatch"], cwd=here)
        second = slurm.submit(["--hold", "--ntasks=2", f"--dependency=afterany:{first}", "study.sbatch"],
                              cwd=here)
        r = {"here": here, "out": here / "out", "ref": ref / "out", "first": first, "second": second}
        start = time.monotonic()
        r["first_state"] = slurm.wait_job(first, 240)
        print(f"first job: {r['first_state']} after {time.monotonic() - start:.0f} s")
        r["first_log"] = (here / f"study-{first}.log").read_text(errors="replace")
        r["first_done"] = done_clones(here / "out")
        r["checkpoints"] = sorted(p.parent.name for p in (here / "out").glob(f"clone-*/{CHECKPOINT}"))
        slurm.run(["scontrol", "release", second])
        r["second_state"] = slurm.wait_job(second, 480)
        print(f"second job: {r['second_state']} after {time.monotonic() - start:.0f} s")
        r["second_log"] = (here / f"study-{second}.log").read_text(errors="replace")
        stdout, stderr = reference.communicate(timeout=300)
        assert reference.returncode == 0, stderr
        print(f"reference: done after {time.monotonic() - start:.0f} s")
        yield r
    finally:
        if reference.poll() is None:
            reference.kill()
            reference.wait()


def test_the_time_limit_cuts_the_first_job(chain):
    assert chain["first_state"] == "TIMEOUT", chain["first_log"]
    log = chain["first_log"]
    assert f"JOB {chain['first']} ON" in log and "DUE TO TIME LIMIT" in log, log
    # One task of one core (--cpus-per-task=1): the command takes one thread from its affinity.
    assert f"{CLONES} clones in out, 0 done before, {CLONES} to run now on 1 threads" in log, log
    assert len(chain["first_done"]) < CLONES, "the study was not cut: make it longer"


def test_the_dependent_job_resumes_on_two_pmix_ranks(chain):
    log = chain["second_log"]
    assert chain["second_state"] == "COMPLETED", log
    assert f"{len(chain['first_done'])} done before" in log and "on 2 MPI ranks" in log, log
    assert "(rank 1)" in log, log  # the second rank took clones
    assert f"{CLONES} of {CLONES} done (100 %)" in log, log
    assert "not built with SLURM's PMI support" not in log


def test_every_clone_file_is_the_uninterrupted_studys(chain):
    out, ref = chain["out"], chain["ref"]
    clones = sorted(p.name for p in ref.glob("clone-*"))
    assert len(clones) == CLONES and sorted(p.name for p in out.glob("clone-*")) == clones
    for clone in clones:
        files = sorted(p.name for p in (ref / clone).iterdir() if p.name != CHECKPOINT)
        assert sorted(p.name for p in (out / clone).iterdir() if p.name != CHECKPOINT) == files, clone
        match, mismatch, errors = filecmp.cmpfiles(ref / clone, out / clone, files, shallow=False)
        assert mismatch == [] and errors == [], (clone, mismatch, errors)


def test_usr1_through_the_batch_shell_reaches_the_ranks(slurm, tmp_path):
    """--signal=B:USR1@N signals the batch shell alone, as scancel --batch does: the tutorial's
    trap passes it on to srun, which passes it on to the rank."""
    here = study_folder(tmp_path / "usr1", STUDY.replace("clones = 64", "clones = 4"))
    (here / "study.sbatch").write_text(page_usr1_script())
    jid = slurm.submit(["--ntasks=1", "--time=2", "study.sbatch"], cwd=here)
    log = here / f"study-{jid}.log"
    slurm.wait_log(log, "to run now on", 60)
    time.sleep(1)
    slurm.run(["scancel", "--batch", "--signal=USR1", jid])
    slurm.wait_job(jid, 60)
    text = log.read_text(errors="replace")
    # The rank ended by SIGUSR1: stopped by it (128 + 10) or, without a handler, killed by it.
    assert re.search(r"task 0: (Exited with exit code 138|User defined signal 1)", text), text
    assert "DUE TO TIME LIMIT" not in text
    assert len(done_clones(here / "out")) < 4


# The checkpoints: on the time limit's SIGTERM every rank finishes its step, writes a checkpoint
# in each running clone's folder, says so in one line and exits with 128 + 15. This is the one
# place that needs them (the SIGUSR1 test above takes a rank stopped by the signal or killed by
# it alike: it checks the script's trap, not the command). Each rank gets the SIGTERM twice, from
# slurmstepd and from srun, a fraction of a second apart: the second must not cut the first's
# checkpoint short.
def test_the_first_job_checkpointed_its_running_clones(chain):
    log = chain["first_log"]
    stopped = re.findall(r"^kalventro-ensemble: stopped by SIGTERM.*$", log, re.M)
    assert len(stopped) == 1, log
    running = CLONES - len(chain["first_done"])
    assert running > 0 and len(chain["checkpoints"]) == running, chain["checkpoints"]
    assert re.search(rf"\b{running}\b", stopped[0]), stopped[0]
    assert "task 0: Exited with exit code 143" in log, log
