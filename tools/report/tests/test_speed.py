"""A large register is read in columns: memory stays near the file's size, and the time stays a
small multiple of merely going through its lines."""
import time
import tracemalloc

import pytest

from kalventro_report import api, reader

HEADER = (" " + "-" * 53 + "\n DATOS DEL ASTEROIDE:\n a (ua)     :  1.3\n e          :  0.3\n"
          " i          :  5.\n long. nodo :  0.\n arg. peri. :  127.6\n MOID (ua)  :  0.00173289189\n"
          " pos. inic. :  270.\n REGISTRO DE ENCUENTROS CON EL PLANETA Tierra  \n"
          + " " * 42 + "radiante \n  t(a\xa4os)    Dist/R  ang   V(Km/s)  Pla  lon.  lat.    sigma/R\n")


def write_register(path, runs, passages):
    with open(path, "wb") as f:
        for k in range(runs):
            lines = [HEADER] + [f"{100.0 * j + k:12.2f}{(j * 7 + k) % 235:8.1f}{(j * 37) % 360:7.1f}"
                                f"{7.0 + j % 5:7.2f}{3:5d}{21.1:7.1f}{-22.9:7.1f}{1.84:10.2f}\n"
                                for j in range(passages)]
            if k % 3 == 0:
                lines.append(" COLISION CON EL SOL\n")
            f.write("".join(lines).encode("latin-1"))


def test_thousand_run_register(tmp_path):
    path = tmp_path / "encuentros.txt"
    write_register(path, 1000, 50)
    reg = reader.read_register(path)
    assert len(reg.runs) == 1000 and reg.problems == []
    assert sum(len(r.passages) for r in reg.runs) == 50000
    assert sum(r.events == ["sun"] for r in reg.runs) == 334
    assert reg.runs[7].passages[3].t == 307.0 and reg.runs[7].passages[3].q_r == 28.0


def test_large_register_memory_and_time(tmp_path):
    """A 20 MB register of 320 000 passages. Before (the whole file decoded and split, one object
    per passage): about ten times the file's size in memory (1.0 GB for 100 MB). Now the peak
    stays below the file's size plus a few MB, and reading takes at most 40 times as long as
    decoding and splitting its lines without parsing them (measured on 2026-12-16 for 100 MB:
    6.9 s and 967 MB resident before, 6.0 s and 146 MB after)."""
    path = tmp_path / "encuentros.txt"
    write_register(path, 20, 16000)
    size = path.stat().st_size
    start = time.perf_counter()
    with open(path, "rb") as f:
        bare = sum(1 for _ in reader._file_lines(f))
    t_bare = time.perf_counter() - start
    start = time.perf_counter()
    reader.read_register(path)
    t_read = time.perf_counter() - start
    tracemalloc.start()
    reg = reader.read_register(path)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert sum(len(r.passages) for r in reg.runs) == 320000 and bare > 320000
    print(f"\n{size / 1e6:.1f} MB register: read in {t_read:.2f} s (lines alone {t_bare:.2f} s), "
          f"peak memory {peak / 1e6:.1f} MB")
    assert peak < size + 8e6
    assert t_read < 40 * t_bare + 0.5


@pytest.mark.parametrize("runs", [1, 3])
def test_runs_keep_their_own_passages(tmp_path, runs):
    path = tmp_path / "encuentros.txt"
    write_register(path, runs, 10)
    reg = reader.read_register(path)
    assert [len(r.passages) for r in reg.runs] == [10] * runs
    assert [r.passages.line[0] for r in reg.runs] == [13 + k * 22 + (k + 2) // 3 for k in range(runs)]


def test_a_run_holds_its_passages_once(tmp_path):
    """The whole of one folder's report on a 20 MB register whose 320 000 passages all lie inside
    the Hill radius, as a real run's do. Before: 4.3 times the file's size at the peak (the
    passage columns copied at the end of the read, and again when every passage was kept);
    now 3.1 times (measured for 100 MB with /usr/bin/time: 398 MB resident before, 288 MB now)."""
    with open(tmp_path / "encuentros.txt", "wb") as f:
        f.write(HEADER.encode("latin-1"))
        f.write("".join(f"{0.4 * j:12.2f}{1 + (j * 7) % 200:8.1f}{(j * 37) % 360:7.1f}{7.0 + j % 5:7.2f}{3:5d}"
                        f"{21.1:7.1f}{-22.9:7.1f}{1.84:10.2f}\n" for j in range(320000)).encode("latin-1"))
    size = (tmp_path / "encuentros.txt").stat().st_size
    tracemalloc.start()
    rep = api.load_run(tmp_path)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert rep.this_run.supersizing.passages == 320000
    print(f"\n{size / 1e6:.1f} MB register, one run: peak memory {peak / 1e6:.1f} MB")
    assert peak < 3.5 * size
