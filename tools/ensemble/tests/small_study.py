"""The small study the step-divisor and several-planet tests vary: four clones of an
Earth-crosser over 1000 yr, their starts spread and e drawn, with a place for extra keys."""
import pathlib

STUDY = """planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 4
seed = 2024
output = "out"
total_time = 1000
{extra}
[spread]
posini = true
e = 0.01
"""
CLONE_FILES = ["answers.txt", "consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv",
               "done.txt"]


def study(folder, extra="", text=STUDY):
    """Writes the study's settings, with `extra` among its keys, as FOLDER/study.toml."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "study.toml"
    path.write_text(text.format(extra=extra))
    return str(path)
