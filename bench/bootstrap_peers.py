#!/usr/bin/python3
"""Time Analysis.bootstrap per replicate, beside what one replicate must cost.

    bench/bootstrap_peers.py [--build build/release] [--replicates 200,20,2]

For the bundled table (32 x 11) and generated 1,000 x 50 and 10,000 x 200
tables, at the default ten scales: the wall time per replicate (one
replicate = one table drawn and its tree built, at one scale) on 1 thread
and on 2 threads, and on a Dask LocalCluster of 2 single-threaded worker
processes at 1,000 x 50. Beside it, the library's own varcov_ + agrega5_
on one resampled table of every scale's row count (the work a replicate
cannot avoid), averaged over the scales like the replicates: the ratio
says what the rest (drawing rows, copying, comparing trees, the host) adds.

For Dask it also measures what a block costs beyond its compute: tasks
of no replicate, on the table already scattered to the workers, which is
what the default block size is chosen against. The workers start with
glibc keeping up to 64 MiB of freed memory (see python/README.md): with
Dask's own MALLOC_TRIM_THRESHOLD_ alone, the library's scratch goes back to
the system after every call and a replicate costs about twice as much.

Wall time on a shared machine: the best of --repeat runs is kept.
"""
import argparse
import ctypes
import os
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent


def generated(n, p, seed):
    """Five latent factors, each driving a run of neighbouring columns."""
    rng = np.random.default_rng(seed)
    factors = rng.standard_normal((n, 5))
    owner = np.arange(p) * 5 // p
    strength = rng.uniform(0.5, 2.0, size=p)
    return np.asfortranarray(factors[:, owner] * strength + rng.standard_normal((n, p)))


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def stats_and_tree(lib, x):
    """A function running varcov_ then agrega5_ on x, its outputs allocated
    once beforehand, as the companion allocates them once per thread."""
    n, p = x.shape
    i32, ptr = ctypes.c_int32, lambda a: a.ctypes.data_as(ctypes.c_void_p)
    q, r = p - 1, 2 * p - 1
    out = [np.empty(p), np.empty(p), np.empty((p, p)), np.empty((p, p)), np.empty((n, p))]
    tree = [np.empty((q, 3), dtype=np.int32), np.empty((q, 7)), np.empty((q, 2)),
            np.empty((r, 2)), np.empty(3)]
    sizes = [ctypes.byref(i32(n)), ctypes.byref(i32(p))]
    ierr, nodes = i32(-1), ctypes.byref(i32(r))
    stats_args = sizes + [ptr(x)] + [ptr(a) for a in out] + [ctypes.byref(ierr)]
    tree_args = [ptr(out[3]), sizes[1], nodes] + [ptr(a) for a in tree]

    def run():
        lib.varcov_(*stats_args)
        lib.agrega5_(*tree_args)
    return run


def floor_time(lib, boot, a, x, scales, repeat):
    """Mean over the scales of the best varcov_ + agrega5_ time on one
    replicate table of that scale's rows (calls repeated for small tables,
    so the clock's resolution does not count)."""
    per_scale = []
    for r in scales:
        rows = boot.draw_rows(1, r, 0, a.n, int(boot.load().mvb_rows_at_scale(r, a.n)))
        run = stats_and_tree(lib, np.asfortranarray(x[rows]))
        calls = max(1, int(2e6 // (a.n * a.p)))

        def many():
            for _ in range(calls):
                run()
        per_scale.append(best(many, repeat) / calls)
    return sum(per_scale) / len(per_scale)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=str(HERE.parent / "build" / "release"),
                    help="build directory holding libmirvoldane.so.0 and its companion")
    ap.add_argument("--replicates", default="200,20,2",
                    help="replicates per scale for 32x11, 1000x50, 10000x200")
    ap.add_argument("--repeat", type=int, default=2, help="runs of each timing (best kept)")
    ap.add_argument("--no-dask", action="store_true", help="leave the Dask cluster out")
    args = ap.parse_args()
    os.environ["MIRVOLDANE_LIBRARY"] = str(Path(args.build) / "libmirvoldane.so.0")
    sys.path.insert(0, str(HERE.parent / "python"))
    import mirvoldane
    from mirvoldane import _bootstrap as boot, _library

    lib = _library.load()
    scales = boot.default_scales()
    counts = [int(v) for v in args.replicates.split(",")]
    import pandas as pd
    tables = [("32 x 11", pd.read_csv(HERE.parent / "data" / "mtcars.csv", index_col=0)),
              ("1,000 x 50", generated(1000, 50, 1)), ("10,000 x 200", generated(10000, 200, 2))]

    client = cluster = None
    if not args.no_dask:
        import dask
        from distributed import Client, LocalCluster
        environ = "distributed.nanny.pre-spawn-environ."
        dask.config.set({environ + "MALLOC_TRIM_THRESHOLD_": 64 << 20,
                         environ + "MALLOC_MMAP_THRESHOLD_": 64 << 20})
        t0 = time.perf_counter()
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               dashboard_address=":0")
        client = Client(cluster)
        print(f"Dask LocalCluster of 2 workers started in {time.perf_counter() - t0:.2f} s")

    print(f"{mirvoldane.build_info()['bootstrap_library']}; {len(scales)} scales; "
          f"wall seconds, best of {args.repeat}")
    print(f"{'n x p':>13} | {'reps':>5} | {'1 thread':>10} | {'2 threads':>10} | "
          f"{'1t / 2t':>7} | {'Dask 2w':>10} | {'Dask / 2t':>9} | {'varcov+agrega5':>14} | "
          f"{'1t / (v+a)':>10}")
    for (label, data), replicates in zip(tables, counts):
        a = mirvoldane.analyse(data)
        x = boot.analysed_table(a)
        per = replicates * len(scales)
        one = best(lambda: a.bootstrap(replicates=replicates, threads=1), args.repeat) / per
        two = best(lambda: a.bootstrap(replicates=replicates, threads=2), args.repeat) / per
        floor = floor_time(lib, boot, a, x, scales, max(args.repeat, 3))
        dask = "" if client is None or label != "1,000 x 50" else None
        if dask is None:
            a.bootstrap(replicates=2, client=client)  # the workers import and load once
            dask_t = best(lambda: a.bootstrap(replicates=replicates, client=client),
                          args.repeat) / per
            dask = f"{dask_t * 1e3:8.3f}ms | {dask_t / two:8.2f}x"
        else:
            dask = f"{'':>10} | {'':>9}"
        print(f"{label:>13} | {replicates:>5} | {one * 1e3:8.3f}ms | {two * 1e3:8.3f}ms | "
              f"{one / two:6.2f}x | {dask} | {floor * 1e3:12.3f}ms | {one / floor:9.2f}x",
              flush=True)
        if client is not None and label == "1,000 x 50":
            children, table = boot.children_of(a), client.scatter(x, broadcast=True, hash=False)

            def tasks(count, number=40):
                futures = [client.submit(boot.run_block, table, children, scales, 1, i, count, 1,
                                         pure=False) for i in range(number)]
                client.gather(futures)
            empty = best(lambda: tasks(0), args.repeat) / 40 * 2  # two workers side by side
            block = best(lambda: boot.run_block(x, children, scales, 1, 0, 1, 1), args.repeat)
            print(f"{'':>13}   Dask: a block costs {empty * 1e3:.2f} ms of a worker's time "
                  f"beyond its compute; one replicate number at every scale computes in "
                  f"{block * 1e3:.2f} ms here", flush=True)
    if client is not None:
        client.close()
        cluster.close()


if __name__ == "__main__":
    main()
