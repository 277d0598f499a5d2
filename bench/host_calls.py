#!/usr/bin/python3
"""Time many whole analyses in a row, called the way a host calls them.

Each call gets outputs freshly allocated by numpy, so what the host's
allocator does between calls (keep the heap's pages, or hand them back to the
system and fault them in again at the next call) shows in the per-call times.
A build that makes the allocator give pages back runs several times slower
from the third call on, while its best-of-3 in peers.py can look the same.

    bench/host_calls.py LIB [--calls 300] [--size 1000x50] [--threads 1]

Prints the best and median wall time per call, the median from the third call
on, and the first five calls (the first two fault in a new heap). To see the
allocator at work, run it under `strace -f -c -e trace=brk,mmap,munmap` with
two call counts: the counts must not grow with the number of calls.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("lib", help="path to libmirvoldane.so")
    ap.add_argument("--calls", type=int, default=300)
    ap.add_argument("--size", default="1000x50", help="n x p")
    ap.add_argument("--threads", type=int, default=1,
                    help="the library's threads (read by peers when it is imported)")
    args = ap.parse_args()
    n, p = (int(v) for v in args.size.split("x"))
    lib = peers.Mirvoldane(args.lib)
    x = peers.table(n, p, 1)
    ms = []
    cpu0 = time.process_time()
    for _ in range(args.calls):
        t0 = time.perf_counter()
        lib.analyse(x)
        ms.append(1e3 * (time.perf_counter() - t0))
    cpu = 1e3 * (time.process_time() - cpu0) / args.calls
    steady = statistics.median(ms[2:]) if len(ms) > 2 else float("nan")
    print(f"{n:,} x {p}, {args.calls} calls: best {min(ms):.3f} ms, median {statistics.median(ms):.3f} ms, "
          f"median from the third {steady:.3f} ms, {cpu:.3f} CPU ms per call "
          f"on {args.threads} thread(s); first five " + ", ".join(f"{v:.2f}" for v in ms[:5]))


if __name__ == "__main__":
    main()
