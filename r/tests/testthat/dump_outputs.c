/*
 * Runs the library's whole analysis on a table and writes every output as
 * the raw bytes of its array, one file per output, so that a test can
 * compare them with the package's result bit for bit.
 *
 * usage: dump_outputs N P TABLE OUTDIR
 *   TABLE  N x P doubles, column-major, native byte order
 *   OUTDIR receives z.bin, mean.bin, ..., ccor.bin (nodeorder.bin holds the
 *          P - 1 entries the library defines).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <mirvoldane.h>

static void* zeroed(size_t count, size_t size) {
  void* p = calloc(count ? count : 1, size);
  if (!p) {
    perror("calloc");
    exit(3);
  }
  return p;
}

static void dump(const char* dir, const char* name, const void* data, size_t count, size_t size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.bin", dir, name);
  FILE* f = fopen(path, "wb");
  if (!f || fwrite(data, size, count, f) != count || fclose(f) != 0) {
    perror(path);
    exit(4);
  }
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s N P TABLE OUTDIR\n", argv[0]);
    return 2;
  }
  const int32_t n = (int32_t)atol(argv[1]), p = (int32_t)atol(argv[2]);
  const int32_t r = 2 * p - 1, s = 2 * p - 2, q = p - 1;
  const size_t N = (size_t)n, P = (size_t)p, R = (size_t)r, S = (size_t)s, Q = (size_t)q;
  const char* dir = argv[4];

  double* x = zeroed(N * P, sizeof(double));
  FILE* in = fopen(argv[3], "rb");
  if (!in || fread(x, sizeof(double), N * P, in) != N * P) {
    perror(argv[3]);
    return 4;
  }
  fclose(in);

  double *z = zeroed(N * P, 8), *mean = zeroed(P, 8), *var = zeroed(P, 8);
  double *cov = zeroed(P * P, 8), *cor = zeroed(P * P, 8);
  int32_t* merge = zeroed(Q * 3, 4);
  double *nodes = zeroed(Q * 9, 8), *coef = zeroed(Q * 2, 8), *weight = zeroed(R * 2, 8);
  double* tot = zeroed(3, 8);
  int32_t *leaforder = zeroed(P, 4), *nodeorder = zeroed(P, 4), *leaflist = zeroed(R * P, 4);
  int32_t *part = zeroed(P * P, 4), *partord = zeroed(P * P, 4), *clusord = zeroed(P * P, 4);
  int32_t* member = zeroed(P * R, 4);
  double *comp = zeroed(N * S, 8), *vcov = zeroed(P * S, 8), *vload = zeroed(P * S, 8);
  double *ccov = zeroed(S * S, 8), *ccor = zeroed(S * S, 8);
  const double eps = 1e-12;
  const int32_t maxiter = 1000;
  int32_t ierr = -1;

  mirvoldane_(&n, &p, &r, &s, x, NULL, z, mean, var, cov, cor, merge, nodes, coef, weight, tot,
              leaforder, nodeorder, leaflist, part, partord, clusord, member, comp, vcov, vload,
              ccov, ccor, &eps, &maxiter, &ierr);
  if (ierr != 0) {
    fprintf(stderr, "mirvoldane_: ierr = %d\n", (int)ierr);
    return 5;
  }

  dump(dir, "z", z, N * P, 8);
  dump(dir, "mean", mean, P, 8);
  dump(dir, "var", var, P, 8);
  dump(dir, "cov", cov, P * P, 8);
  dump(dir, "cor", cor, P * P, 8);
  dump(dir, "tree", merge, Q * 3, 4);
  dump(dir, "nodes", nodes, Q * 9, 8);
  dump(dir, "coef", coef, Q * 2, 8);
  dump(dir, "weight", weight, R * 2, 8);
  dump(dir, "tot", tot, 3, 8);
  dump(dir, "leaforder", leaforder, P, 4);
  dump(dir, "nodeorder", nodeorder, Q, 4);
  dump(dir, "leaflist", leaflist, R * P, 4);
  dump(dir, "part", part, P * P, 4);
  dump(dir, "partord", partord, P * P, 4);
  dump(dir, "clusord", clusord, P * P, 4);
  dump(dir, "member", member, P * R, 4);
  dump(dir, "comp", comp, N * S, 8);
  dump(dir, "vcov", vcov, P * S, 8);
  dump(dir, "vload", vload, P * S, 8);
  dump(dir, "ccov", ccov, S * S, 8);
  dump(dir, "ccor", ccor, S * S, 8);
  return 0;
}
