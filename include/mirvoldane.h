/*
 * mirvoldane: hierarchical clustering of the variables (columns) of a data
 * table around latent components.
 *
 * Conventions shared by every routine
 * -----------------------------------
 * - Every argument, scalars included, is passed by address; routines return
 *   nothing and write their results into the caller's arrays.
 * - Integers are 32-bit signed, reals are IEEE doubles.
 * - Arrays are column-major with 1-based indices in this documentation:
 *   A(i,j) of an m x k matrix lies (i-1) + (j-1)*m elements after A(1,1).
 * - n observations, p variables, r = 2p-1 nodes, s = 2p-2 component columns.
 *   Leaves (variables) are nodes 1..p; the i-th merge creates node p+i; the
 *   root is r.
 * - Node-indexed tables (Merge table, Node table, Merge coefficient table)
 *   hold rows p+1..r only, stored from row p+1 on with leading dimension r-p.
 * - Results follow a fixed order of IEEE operations and are reproducible to
 *   the last bit on every x86-64 CPU.
 * - Routines keep no state and are re-entrant; concurrent calls on distinct
 *   arrays are independent.
 * - Fatal errors: when a scratch allocation fails the process ends with exit
 *   status 1 after "Operating system error: <reason>" and
 *   "Allocation would exceed memory limit" on stderr; when the element count
 *   of a size-checked scratch matrix exceeds 2^61-1 it ends with status 2
 *   after "Integer overflow when calculating the amount of memory to
 *   allocate". No routine returns an error code for either.
 */
#ifndef MIRVOLDANE_H
#define MIRVOLDANE_H

#include <stdint.h>

#if defined(_WIN32)
#define MIRVOLDANE_API
#else
#define MIRVOLDANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define MIRVOLDANE_NOEXCEPT noexcept
extern "C" {
#else
#define MIRVOLDANE_NOEXCEPT
#endif

/* varcov_: means, population variances, covariance and correlation matrices
 * and the standardised table.
 *
 *  [in]  n     number of observations (rows of x).
 *  [in]  p     number of variables (columns of x).
 *  [in]  x     n x p data table; not modified.
 *  [out] mean  p means.
 *  [out] var   p population variances (divisor n).
 *  [out] cov   p x p covariance matrix, divisor n.
 *  [out] cor   p x p correlation matrix, unit diagonal.
 *  [out] z     n x p standardised table.
 *  [out] ierr  0 on success; 1 when a variable has exactly zero variance.
 *
 * The divisor is n rounded to single precision (exact up to 2^24). On the
 * first zero-variance column j the routine stops with ierr = 1: mean and var
 * hold final values for columns 1..j and raw sums beyond, the strict upper
 * triangle of cov holds raw cross-product sums, cor and z are zero.
 * p < 1 writes only ierr. NaN data propagate without a flag.
 */
MIRVOLDANE_API void varcov_(const int32_t* n, const int32_t* p, const double* x, double* mean,
                            double* var, double* cov, double* cor, double* z,
                            int32_t* ierr) MIRVOLDANE_NOEXCEPT;

/* nipals_: first principal component of a matrix by NIPALS iteration.
 *
 *  [in]  a        nrow x ncol matrix.
 *  [out] u        ncol unit loading vector.
 *  [out] v        nrow unit score vector.
 *  [in]  nrow     rows of a.
 *  [in]  ncol     columns of a.
 *  [out] lambda   squared length of a*u.
 *  [in]  eps      tolerance on the relative change of u.
 *  [in]  maxiter  largest number of iterations (none when < 1).
 */
MIRVOLDANE_API void nipals_(const double* a, double* u, double* v, const int32_t* nrow,
                            const int32_t* ncol, double* lambda, const double* eps,
                            const int32_t* maxiter) MIRVOLDANE_NOEXCEPT;

/* arret_: relative-change stop test.
 *
 *  [in]  prev  len values of the earlier iterate.
 *  [in]  next  len values of the later iterate.
 *  [in]  eps   tolerance.
 *  [out] conv  1 when sum (prev-next)^2 / sum prev^2 <= eps, else 0.
 *  [in]  len   length of both vectors; len < 1 gives conv = 0.
 */
MIRVOLDANE_API void arret_(const double* prev, const double* next, const double* eps,
                           int32_t* conv, const int32_t* len) MIRVOLDANE_NOEXCEPT;

/* qualvar_: quality of every cluster of the hierarchy, the largest
 * eigenvalue of the correlation matrix of its variables.
 *
 *  [in]  p        number of variables.
 *  [in]  r        number of nodes, 2p-1.
 *  [in]  cor      p x p correlation matrix.
 *  [in]  member   p x r Membership matrix (nonzero = variable under node).
 *  [in]  eps      NIPALS tolerance.
 *  [in]  maxiter  NIPALS iteration limit.
 *  [out] qual     p-1 qualities, qual(i) for node p+i.
 */
MIRVOLDANE_API void qualvar_(const int32_t* p, const int32_t* r, const double* cor,
                             const int32_t* member, const double* eps, const int32_t* maxiter,
                             double* qual) MIRVOLDANE_NOEXCEPT;

/* distance_: eigenvalues and leading unit eigenvector of the symmetric 2 x 2
 * matrix [s11 s12; s12 s22].
 *
 *  [in]  s11, s22, s12  the matrix entries.
 *  [out] l1, l2         larger and smaller eigenvalue.
 *  [out] c1, c2         unit eigenvector of l1, c1 >= 0, c2 with the sign of s12.
 */
MIRVOLDANE_API void distance_(const double* s11, const double* s22, const double* s12,
                              double* l1, double* l2, double* c1,
                              double* c2) MIRVOLDANE_NOEXCEPT;

/* recalculcov1_: replace the variable of slot i of the p x p working
 * covariance matrix w by c1*X(i) + c2*X(j), updating row and column i.
 *
 *  [in,out] w       p x p symmetric matrix.
 *  [in]     p       order of w.
 *  [in]     i, j    slots, 1 <= i, j <= p, i != j.
 *  [in]     c1, c2  coefficients.
 */
MIRVOLDANE_API void recalculcov1_(double* w, const int32_t* p, const int32_t* i, const int32_t* j,
                                  const double* c1, const double* c2) MIRVOLDANE_NOEXCEPT;

/* recalculcov2_: copy the variable of slot m into slot i (slots 1..m-1 only).
 *
 *  [in,out] w  p x p symmetric matrix.
 *  [in]     p  order of w.
 *  [in]     i  destination slot, 1 <= i < m.
 *  [in]     m  source slot, m <= p.
 */
MIRVOLDANE_API void recalculcov2_(double* w, const int32_t* p, const int32_t* i,
                                  const int32_t* m) MIRVOLDANE_NOEXCEPT;

/* classecont_: the leaves under one node, first child's subtree first.
 *
 *  [in]     fg, fd  child lists indexed by node number.
 *  [in]     p       number of leaves.
 *  [in]     q       length of stack.
 *  [in,out] stack   q integers of scratch.
 *  [out]    leaves  p integers: the leaves, then zeros.
 *  [in]     node    the node.
 *  [out]    count   number of leaves listed.
 */
MIRVOLDANE_API void classecont_(const int32_t* fg, const int32_t* fd, const int32_t* p,
                                const int32_t* q, int32_t* stack, int32_t* leaves,
                                const int32_t* node, int32_t* count) MIRVOLDANE_NOEXCEPT;

/* agrega5_: agglomerative hierarchy of the variables.
 *
 *  [in]  cor     p x p symmetric (correlation) matrix.
 *  [in]  p       number of variables, p >= 2.
 *  [in]  r       last node to create, p+1 <= r <= 2p-1.
 *  [out] merge   Merge table, rows p+1..r x 3 (children, leaf count).
 *  [out] nodes   Node table columns 1..7, rows p+1..r.
 *  [out] coef    Merge coefficient table, rows p+1..r x 2.
 *  [out] weight  r x 2 Node weight table.
 *  [out] tot     3 variance totals.
 */
MIRVOLDANE_API void agrega5_(const double* cor, const int32_t* p, const int32_t* r,
                             int32_t* merge, double* nodes, double* coef, double* weight,
                             double* tot) MIRVOLDANE_NOEXCEPT;

/* varrep_: latent variable and contrast component of every node, node
 * cross-products, component covariances, correlations and loadings.
 *
 *  [in]     n        observations.
 *  [in]     p        variables.
 *  [in]     r        nodes, 2p-1.
 *  [in]     s        component columns, 2p-2.
 *  [in]     merge    Merge table columns 1..2 (leading dimension r-p).
 *  [in]     nodeval  Node table columns 1..2 (leading dimension r-p).
 *  [in]     weight   r x 2 Node weight table.
 *  [in,out] latent   n x r: columns 1..p standardised data (returned as
 *                    received), columns p+1..r receive the latent variables.
 *  [out]    cross    r x r node cross-products.
 *  [out]    comp     n x s components.
 *  [out]    vcov     p x s variable-component covariances.
 *  [out]    vload    p x s scaled loadings.
 *  [out]    ccov     s x s component covariances.
 *  [out]    ccor     s x s component correlations.
 */
MIRVOLDANE_API void varrep_(const int32_t* n, const int32_t* p, const int32_t* r, const int32_t* s,
                            const int32_t* merge, const double* nodeval, const double* weight,
                            double* latent, double* cross, double* comp, double* vcov,
                            double* vload, double* ccov, double* ccor) MIRVOLDANE_NOEXCEPT;

/* baumrid_: in-order walk of the hierarchy (first child on the left).
 *
 *  [in,out] lchild     p entries: first child of node p+i in entry i;
 *                      entry p receives 2p-1.
 *  [in,out] rchild     p entries: second child of node p+i in entry i;
 *                      entry p receives 0.
 *  [out]    leaforder  p leaves in walk order.
 *  [out]    nodeorder  entries 1..p-1: internal nodes in walk order.
 *  [in]     p          number of leaves, p >= 2.
 */
MIRVOLDANE_API void baumrid_(int32_t* lchild, int32_t* rchild, int32_t* leaforder,
                             int32_t* nodeorder, const int32_t* p) MIRVOLDANE_NOEXCEPT;

/* coupure_: cut of the hierarchy into k+1 clusters.
 *
 *  [in]     fg, fd    r child lists (i for leaf i).
 *  [in]     k         merges to undo, 1 <= k <= p-1.
 *  [in,out] nleaf     r leaf counts, written for each root of the cut.
 *  [in,out] leaflist  r x p leaf lists, written for each root of the cut.
 *  [out]    roots     p entries: the k+1 roots, then zeros.
 *  [in]     r         nodes, 2p-1.
 *  [in]     p         leaves.
 */
MIRVOLDANE_API void coupure_(const int32_t* fg, const int32_t* fd, const int32_t* k,
                             int32_t* nleaf, int32_t* leaflist, int32_t* roots, const int32_t* r,
                             const int32_t* p) MIRVOLDANE_NOEXCEPT;

/* dipole_: two-way split of a node's variables by the sign of their cross
 * product with the node's latent variable.
 *
 *  [in]     nleaf     r leaf counts.
 *  [in]     leaflist  r x p leaf lists.
 *  [in]     cross     r x r node cross-products.
 *  [in,out] member    p x r Membership matrix; column node written.
 *  [in]     nodew     r node weights (Node weight table column 2).
 *  [in]     p         variables.
 *  [in]     r         nodes.
 *  [in]     node      the node, 1..r.
 */
MIRVOLDANE_API void dipole_(const int32_t* nleaf, const int32_t* leaflist, const double* cross,
                            int32_t* member, const double* nodew, const int32_t* p,
                            const int32_t* r, const int32_t* node) MIRVOLDANE_NOEXCEPT;

/* nudynstart2_: replay of the last nmerge merges on a p x p label table.
 *
 *  [in]     fg, fd  r child lists.
 *  [in,out] trail   p x p labels: column p-nmerge in, later columns out.
 *  [in]     p       rows and columns of trail.
 *  [in]     r       nodes, 2p-1.
 *  [in]     nmerge  merges to replay, 1 <= nmerge <= p-1.
 */
MIRVOLDANE_API void nudynstart2_(const int32_t* fg, const int32_t* fd, int32_t* trail,
                                 const int32_t* p, const int32_t* r,
                                 const int32_t* nmerge) MIRVOLDANE_NOEXCEPT;

/* tablo_init_: partition tables for every number of clusters.
 *
 *  [in]     n          not read.
 *  [in]     p          variables, p >= 2.
 *  [in]     r          nodes, 2p-1.
 *  [in]     cor        not read.
 *  [in,out] fg, fd     r+1 child lists; entry r+1 receives r and 0.
 *  [in]     cross      r x r node cross-products.
 *  [in]     weight     r x 2 Node weight table (column 2 read).
 *  [out]    leaforder  p leaves in walk order.
 *  [out]    nodeorder  entries 1..p-1 internal nodes in walk order.
 *  [out]    leaflist   r x p leaves under every node.
 *  [out]    part       p x p partitions by variable.
 *  [out]    partord    p x p partitions in walk order.
 *  [out]    clusord    p x p clusters of every partition in walk order.
 *  [out]    cuts       p x p work matrix.
 *  [out]    trail      p x p work matrix.
 *  [out]    member     p x r Membership matrix.
 */
MIRVOLDANE_API void tablo_init_(const int32_t* n, const int32_t* p, const int32_t* r,
                                const double* cor, int32_t* fg, int32_t* fd, const double* cross,
                                const double* weight, int32_t* leaforder, int32_t* nodeorder,
                                int32_t* leaflist, int32_t* part, int32_t* partord,
                                int32_t* clusord, int32_t* cuts, int32_t* trail,
                                int32_t* member) MIRVOLDANE_NOEXCEPT;

/* mirvoldane_: the whole analysis in one call: statistics, hierarchy, node
 * representatives, partition tables and cluster qualities.
 *
 *  [in]  n          observations, n >= 1.
 *  [in]  p          variables, p >= 2.
 *  [in]  r          nodes, must be 2p-1.
 *  [in]  s          component columns, must be 2p-2.
 *  [in]  x          n x p data table.
 *  [in]  unused     never read; any address, null included.
 *  [out] z          n x p standardised table.
 *  [out] mean, var  p means and population variances.
 *  [out] cov, cor   p x p covariance and correlation matrices.
 *  [out] merge      Merge table, (p-1) x 3: the two children of node p+i and
 *                   its leaf count in row i.
 *  [out] nodes      Node table, (p-1) x 9: columns 1-7 the merge eigenvalues
 *                   and percentages, column 8 the cluster quality, column 9
 *                   column 1 / column 8.
 *  [out] coef       (p-1) x 2 merge coefficients.
 *  [out] weight     r x 2 node weights.
 *  [out] tot        3 variance totals: lost, kept at the root, trace.
 *  [out] leaforder  p leaves in dendrogram order.
 *  [out] nodeorder  entries 1..p-1: internal nodes in dendrogram order;
 *                   entry p keeps the caller's value.
 *  [out] leaflist   r x p: row c the leaves under node c, then zeros.
 *  [out] part       p x p: column c the partition into p-c+1 clusters, as the
 *                   node number of every variable's cluster.
 *  [out] partord    p x p: part with rows in dendrogram order.
 *  [out] clusord    p x p: the clusters of every partition in dendrogram order.
 *  [out] member     p x r Membership matrix: 0 outside node, 1 or 2 the side.
 *  [out] comp       n x s components (latent variable, contrast) per node.
 *  [out] vcov       p x s variable-component covariances.
 *  [out] vload      p x s scaled loadings.
 *  [out] ccov       s x s component covariances.
 *  [out] ccor       s x s component correlations.
 *  [in]  eps        NIPALS tolerance (e.g. 1e-12).
 *  [in]  maxiter    NIPALS iteration limit (e.g. 1000).
 *  [out] ierr       0: analysis done.
 *                   1: a variable has zero variance; the statistics are part-
 *                      written as for varcov_, every output from merge on is
 *                      left as the caller passed it.
 *                   2: arguments refused (n < 1, p < 2, r != 2p-1 or
 *                      s != 2p-2); nothing else is written.
 */
MIRVOLDANE_API void mirvoldane_(
    const int32_t* n, const int32_t* p, const int32_t* r, const int32_t* s, const double* x,
    const void* unused, double* z, double* mean, double* var, double* cov, double* cor,
    int32_t* merge, double* nodes, double* coef, double* weight, double* tot, int32_t* leaforder,
    int32_t* nodeorder, int32_t* leaflist, int32_t* part, int32_t* partord, int32_t* clusord,
    int32_t* member, double* comp, double* vcov, double* vload, double* ccov, double* ccor,
    const double* eps, const int32_t* maxiter, int32_t* ierr) MIRVOLDANE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* MIRVOLDANE_H */
