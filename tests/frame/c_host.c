/* A C11 host: includes the public header and calls one routine through the
 * shared library. Exits non-zero when the result is wrong. */
#include <math.h>
#include <stdio.h>

#include "mirvoldane.h"

int main(void) {
  const int32_t n = 4, p = 2;
  const double x[8] = {1.0, 2.0, 3.0, 4.0, 2.0, 4.0, 6.0, 8.5};
  double mean[2], var[2], cov[4], cor[4], z[8];
  int32_t ierr = -1;
  varcov_(&n, &p, x, mean, var, cov, cor, z, &ierr);
  if (ierr != 0 || mean[0] != 2.5 || var[0] != 1.25 || cor[0] != 1.0 || !(cor[1] > 0.99)) {
    fprintf(stderr, "unexpected result: ierr=%d mean=%g var=%g cor12=%g\n", (int)ierr, mean[0],
            var[0], cor[1]);
    return 1;
  }
  return 0;
}
