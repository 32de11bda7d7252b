"""A register of 1000 runs is read quickly (the time is printed, not asserted)."""
import time

from kalventro_report import reader


def test_thousand_run_register(tmp_path):
    header = (" " + "-" * 53 + "\n DATOS DEL ASTEROIDE:\n a (ua)     :  1.3\n e          :  0.3\n"
              " i          :  5.\n long. nodo :  0.\n arg. peri. :  127.6\n MOID (ua)  :  0.00173289189\n"
              " pos. inic. :  270.\n REGISTRO DE ENCUENTROS CON EL PLANETA Tierra  \n"
              + " " * 42 + "radiante \n  t(a\xa4os)    Dist/R  ang   V(Km/s)  Pla  lon.  lat.    sigma/R\n")
    parts = []
    for k in range(1000):
        parts.append(header)
        parts += [f"{100.0 * j + k:12.2f}{(j * 7 + k) % 235:8.1f}{(j * 37) % 360:7.1f}{7.0 + j % 5:7.2f}"
                  f"{3:5d}{21.1:7.1f}{-22.9:7.1f}{1.84:10.2f}\n" for j in range(50)]
        if k % 3 == 0:
            parts.append(" COLISION CON EL SOL\n")
    path = tmp_path / "encuentros.txt"
    path.write_bytes("".join(parts).encode("latin-1"))
    start = time.perf_counter()
    reg = reader.read_register(path)
    elapsed = time.perf_counter() - start
    print(f"\n1000-run register ({path.stat().st_size / 1e6:.1f} MB, 62334 lines) read in {elapsed:.3f} s")
    assert len(reg.runs) == 1000 and reg.problems == []
    assert sum(len(r.passages) for r in reg.runs) == 50000
    assert sum(r.events == ["sun"] for r in reg.runs) == 334
