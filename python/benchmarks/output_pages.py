"""Times the whole analysis through the package with three ways of allocating
its output arrays, interleaved in one run so that the ratios hold on a busy
machine, and checks that all three give the same bits.

    MIRVOLDANE_NUM_THREADS=1 python3 python/benchmarks/output_pages.py 10000 200 5
"""

import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from mirvoldane import _analysis, _memory  # noqa: E402


def zeros(shape, dtype):
    return np.zeros(shape, dtype=dtype, order="F")


def empty(shape, dtype):
    return np.empty(shape, dtype=dtype, order="F")


def main():
    n, p, reps = (int(v) for v in sys.argv[1:4])
    ways = {"np.zeros": zeros, "np.empty": empty, "package": _memory.output}
    rng = np.random.default_rng(1)
    x = np.asfortranarray(rng.standard_normal((n, p)) + rng.standard_normal((n, 1)))
    times = {name: [] for name in ways}
    first = None
    for _ in range(reps):
        for name, way in ways.items():
            _analysis.output = way
            start = time.perf_counter()
            out, ierr = _analysis.call_library(x, 1e-12, 1000)
            times[name].append(time.perf_counter() - start)
            assert ierr == 0
            if first is None:
                first = out
            for key, a in out.items():
                b = first[key]
                if key == "nodeorder":  # its last entry is never written
                    a, b = a[:-1], b[:-1]
                assert a.tobytes("F") == b.tobytes("F"), (name, key)
    _analysis.output = _memory.output
    base = statistics.median(times["np.zeros"])
    for name, t in times.items():
        med = statistics.median(t)
        print(f"{n} x {p}  {name:9s} median {med:.3f} s  (min {min(t):.3f}, max {max(t):.3f})"
              f"  ratio to np.zeros {med / base:.2f}")


if __name__ == "__main__":
    main()
