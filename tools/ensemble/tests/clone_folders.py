"""What the ensemble's end-to-end tests compare: a study's clone folders, file by file."""
import filecmp
import os


def clone_folders(out):
    return sorted(d for d in os.listdir(out) if d.startswith("clone-"))


def assert_same_clones(a, b, files, listing=True):
    """The two studies have the same clone folders, and each of `files` the same bytes in both;
    with `listing`, each of a's folders holds those files and nothing else."""
    assert clone_folders(a) == clone_folders(b)
    for d in clone_folders(a):
        if listing:
            assert sorted(os.listdir(os.path.join(a, d))) == sorted(files)
        _, mismatch, errors = filecmp.cmpfiles(os.path.join(a, d), os.path.join(b, d), files, shallow=False)
        assert mismatch == [] and errors == [], (d, mismatch, errors)
