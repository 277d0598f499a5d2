"""The tool's --linkage file read back by scipy: a valid, monotone linkage
whose dendrogram draws the leaves in the tool's walk order.

Usage: scipy_linkage_check.py TOOL
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.cluster.hierarchy import dendrogram, is_monotonic, is_valid_linkage


def check(tool, args, workdir, label):
    path = os.path.join(workdir, label + "_linkage.csv")
    run = subprocess.run([tool, *args, "--json", "-", "--linkage", path],
                         capture_output=True, check=True)
    doc = json.loads(run.stdout)
    z = np.loadtxt(path, delimiter=",", ndmin=2)
    p = len(doc["variables"])
    assert z.shape == (p - 1, 4), (label, z.shape)
    is_valid_linkage(z, throw=True, name=label)
    assert is_monotonic(z), label + ": heights decrease"
    leaves = dendrogram(z, no_plot=True)["leaves"]
    walk = [v - 1 for v in doc["walk_order"]["leaf_nodes"]]
    assert leaves == walk, (label, leaves, walk)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as workdir:
        check(tool, [], workdir, "mtcars")
        # A larger table with a few latent factors, some variables reversed,
        # so that the tree has deep and unbalanced branches.
        rng = np.random.default_rng(11)
        factors = rng.standard_normal((400, 4))
        columns = []
        for j in range(40):
            sign = -1.0 if j % 3 == 0 else 1.0
            columns.append(sign * (0.2 + 0.05 * (j % 9)) * factors[:, j % 4]
                           + rng.standard_normal(400))
        table = os.path.join(workdir, "factors.csv")
        header = ",".join("x%d" % (j + 1) for j in range(40))
        np.savetxt(table, np.column_stack(columns), delimiter=",", header=header,
                   comments="", fmt="%.17g")
        check(tool, [table], workdir, "factors")
    print("scipy reads the linkage back: valid, monotone, leaves in walk order")


if __name__ == "__main__":
    main()
