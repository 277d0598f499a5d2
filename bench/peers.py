#!/usr/bin/python3
"""Time the whole analysis beside what a user would pick instead.

Same table, same process, the same threads for every contender (--threads, 1
by default, each contender with its own: OpenBLAS's, ours): mirvoldane_ through
ctypes on the built libmirvoldane.so (outputs freshly allocated by numpy for
every call, as a host hands them over), numpy corrcoef followed by scipy
average linkage on 1 - |r|, and sklearn FeatureAgglomeration (Ward).

    bench/peers.py [--lib build/release/libmirvoldane.so] [--sizes 1000x50,10000x200]
                   [--threads 2]

Prints, per table size, the best of --repeat runs (2 for tables of more than
ten million cells) in CPU seconds of this process (the machine may be shared; with one thread CPU time is the work
done) and in wall seconds, the ratios the performance targets name (of CPU
seconds on one thread, of wall seconds on more), and the
time a host spends writing once into the same freshly allocated outputs (the
share of the whole analysis that is the machine's page provisioning).
"""
import os
import sys


def _threads_asked():
    for i, arg in enumerate(sys.argv):
        if arg == "--threads" and i + 1 < len(sys.argv):
            return sys.argv[i + 1]
        if arg.startswith("--threads="):
            return arg.split("=", 1)[1]
    return "1"


# Before numpy loads OpenBLAS, and before the library reads it at each call.
THREADS = _threads_asked()
os.environ["OPENBLAS_NUM_THREADS"] = THREADS
os.environ["OMP_NUM_THREADS"] = THREADS
os.environ["MIRVOLDANE_NUM_THREADS"] = THREADS

import argparse
import ctypes
import glob
import time

import numpy as np
from scipy.cluster.hierarchy import linkage
from scipy.spatial.distance import squareform
from sklearn.cluster import FeatureAgglomeration

DEFAULT_SIZES = "1000x50,10000x200,100000x500,20000x2000"


def find_library(given):
    if given:
        return given
    here = os.path.dirname(os.path.abspath(__file__))
    found = sorted(glob.glob(os.path.join(here, "..", "build", "*", "libmirvoldane.so")))
    if not found:
        raise SystemExit("no built libmirvoldane.so under build/; pass --lib")
    return found[0]


def table(n, p, seed):
    """Columns driven by eight latent factors, so the hierarchy has structure."""
    rng = np.random.default_rng(seed)
    factors = rng.standard_normal((n, 8))
    load = 0.4 + 0.05 * (np.arange(p) % 11)
    x = factors[:, np.arange(p) % 8] * load + rng.standard_normal((n, p))
    return np.asfortranarray(x)


class Mirvoldane:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.mirvoldane_.restype = None

    @staticmethod
    def outputs(n, p):
        r, s = 2 * p - 1, 2 * p - 2
        f8 = lambda *shape: np.empty(shape, dtype=np.float64, order="F")
        i4 = lambda *shape: np.empty(shape, dtype=np.int32, order="F")
        return dict(z=f8(n, p), mean=f8(p), var=f8(p), cov=f8(p, p), cor=f8(p, p),
                    merge=i4(p - 1, 3), nodes=f8(p - 1, 9), coef=f8(p - 1, 2), weight=f8(r, 2),
                    tot=f8(3), leaforder=i4(p), nodeorder=i4(p), leaflist=i4(r, p),
                    part=i4(p, p), partord=i4(p, p), clusord=i4(p, p), member=i4(p, r),
                    comp=f8(n, s), vcov=f8(p, s), vload=f8(p, s), ccov=f8(s, s), ccor=f8(s, s))

    def analyse(self, x):
        n, p = x.shape
        r, s = 2 * p - 1, 2 * p - 2
        out = self.outputs(n, p)
        ints = [ctypes.c_int32(v) for v in (n, p, r, s)]
        eps, maxiter, ierr = ctypes.c_double(1e-12), ctypes.c_int32(1000), ctypes.c_int32(-1)
        ptr = lambda a: a.ctypes.data_as(ctypes.c_void_p)
        order = ["z", "mean", "var", "cov", "cor", "merge", "nodes", "coef", "weight", "tot",
                 "leaforder", "nodeorder", "leaflist", "part", "partord", "clusord", "member",
                 "comp", "vcov", "vload", "ccov", "ccor"]
        self.lib.mirvoldane_(*[ctypes.byref(v) for v in ints], ptr(x), None,
                             *[ptr(out[k]) for k in order],
                             ctypes.byref(eps), ctypes.byref(maxiter), ctypes.byref(ierr))
        if ierr.value != 0:
            raise RuntimeError(f"mirvoldane_ returned ierr = {ierr.value}")
        return out


def first_write(x):
    """The machine's share of a host's fresh outputs: the same arrays, allocated
    the same way, each written once and nothing else. On virtual machines that
    hand out fresh pages slowly this is a large part of the whole analysis."""
    for a in Mirvoldane.outputs(*x.shape).values():
        a.fill(1)


def corrcoef_linkage(x):
    c = np.corrcoef(x, rowvar=False)
    d = 1.0 - np.abs(c)
    np.fill_diagonal(d, 0.0)
    return linkage(squareform(d, checks=False), method="average")


def feature_agglomeration(x):
    return FeatureAgglomeration(n_clusters=2).fit(x)


def best_of(fn, x, repeat):
    cpu, wall = [], []
    for _ in range(repeat):
        c0, w0 = time.process_time(), time.perf_counter()
        fn(x)
        cpu.append(time.process_time() - c0)
        wall.append(time.perf_counter() - w0)
    return min(cpu), min(wall)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lib", help="path to libmirvoldane.so (default: the first under build/)")
    ap.add_argument("--sizes", default=DEFAULT_SIZES, help="n x p list, e.g. 1000x50,10000x200")
    ap.add_argument("--repeat", type=int, default=3, help="runs per contender (best is kept)")
    ap.add_argument("--threads", type=int, default=1,
                    help="threads of every contender (OpenBLAS's and ours)")
    args = ap.parse_args()
    # CPU time is the work done on one thread; on more, the wall time is what
    # a user waits.
    pick = 0 if args.threads == 1 else 1
    mv = Mirvoldane(find_library(args.lib))
    print(f"library: {find_library(args.lib)}; numpy {np.__version__}, "
          f"{args.threads} thread(s) everywhere; ratios of {('CPU', 'wall')[pick]} seconds")
    print("CPU seconds (wall seconds), best of", args.repeat)
    print(f"{'n x p':>14} | {'whole analysis':>18} | {'corrcoef+linkage':>18} | "
          f"{'FeatureAgglom.':>18} | {'vs numpy+scipy':>14} | {'vs sklearn':>10} | "
          f"{'outputs first write':>19}")
    for size in args.sizes.split(","):
        n, p = (int(v) for v in size.lower().split("x"))
        x = table(n, p, seed=n + p)
        repeat = args.repeat if n * p <= 10_000_000 else 2
        touch = best_of(first_write, x, repeat)
        ours = best_of(mv.analyse, x, repeat)
        ref = best_of(corrcoef_linkage, x, repeat)
        skl = best_of(feature_agglomeration, x, repeat)
        fmt = lambda t: f"{t[0]:8.4f} ({t[1]:7.4f})"
        print(f"{n:>7,} x {p:<5,} | {fmt(ours):>18} | {fmt(ref):>18} | {fmt(skl):>18} | "
              f"{ours[pick] / ref[pick]:13.1f}x | {ours[pick] / skl[pick]:9.2f}x | {fmt(touch):>19}",
              flush=True)


if __name__ == "__main__":
    main()
