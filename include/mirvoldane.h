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
 * - Floating-point environment: whatever the host has set (a directed
 *   rounding mode, flush-to-zero or denormals-are-zero, unmasked
 *   exceptions), every routine computes under round-to-nearest with
 *   subnormals kept and all exceptions masked, and gives the host back its
 *   exact SSE control and status register (MXCSR) on return: flags the
 *   routine raises do not reach the host. The library computes with SSE2
 *   and wider SIMD only, never with the x87 unit.
 * - MIRVOLDANE_ISA (baseline, avx2 or avx512), read at every call, caps the
 *   widest SIMD path the routines take below what the CPU has; it never
 *   raises it, and other values are ignored. Every path gives the same bits:
 *   the variable exists to test that, or to compare speeds.
 * - Fatal errors: when a scratch allocation fails the process ends with exit
 *   status 1 after "Operating system error: <reason>" and
 *   "Allocation would exceed memory limit" on stderr; when the element count
 *   of a size-checked scratch matrix exceeds 2^61-1 it ends with status 2
 *   after "Integer overflow when calculating the amount of memory to
 *   allocate". No routine returns an error code for either.
 * - Memory: scratch blocks of 1 MiB and more start on 2 MiB boundaries and
 *   are advised as huge pages (madvise MADV_HUGEPAGE; ignored where the
 *   system refuses). The caller's large output arrays (z, comp) are advised
 *   the same way, over the whole 2 MiB pages inside them, before the routine
 *   first writes them: where transparent huge pages are in madvise mode, the
 *   first write to a fresh 4 KiB page costs about as much as the arithmetic
 *   of hundreds of its entries, and measured here writing 240 MB took 0.9 s
 *   with 4 KiB pages against 0.08 to 0.4 s once advised. The advice changes
 *   no value and is harmless for arrays already written; it stays on the
 *   caller's pages after the call.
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
 *  [in]  a        nrow x ncol matrix; not modified.
 *  [out] u        ncol unit loading vector (entry contents ignored).
 *  [out] v        nrow unit score vector: a*u scaled to unit length.
 *  [in]  nrow     rows of a.
 *  [in]  ncol     columns of a.
 *  [out] lambda   sum of squares of a*u for the final u.
 *  [in]  eps      tolerance on the relative change of u between passes.
 *  [in]  maxiter  largest number of passes (none when < 1).
 *
 * The scores start from the first column of a whose sum of squares is not
 * zero (column ncol when none is); u starts at zero and, from the second
 * pass on, each pass adds a'v onto the previous unit u before scaling, so
 * the direction is multiplied by (I + a'a). The loop ends after a pass other
 * than the first when eps >= sum (u_old - u)^2 / sum u_old^2. At convergence
 * lambda is the largest eigenvalue of a'a: for a symmetric a, the square of
 * its eigenvalue of largest magnitude. maxiter < 1 returns u = 0, v the
 * starting column scaled to unit length and lambda its sum of squares.
 * Nothing is flagged: running out of passes returns the last pass, and an
 * all-zero a gives NaN in u, v and lambda.
 * nrow < 1 or ncol < 1: returns at once, writing nothing.
 */
MIRVOLDANE_API void nipals_(const double* a, double* u, double* v, const int32_t* nrow,
                            const int32_t* ncol, double* lambda, const double* eps,
                            const int32_t* maxiter) MIRVOLDANE_NOEXCEPT;

/* arret_: relative-change stop test.
 *
 *  [in]  prev  len values of the earlier iterate.
 *  [in]  next  len values of the later iterate.
 *  [in]  eps   tolerance.
 *  [out] conv  1 when eps >= sum (prev-next)^2 / sum prev^2 (sums over
 *              k = 1..len ascending), else 0.
 *  [in]  len   length of both vectors.
 *
 * The denominator is always prev's. len < 1 makes the quotient 0/0 and
 * conv = 0; an all-zero prev makes it +inf or NaN, so conv = 0 unless eps is
 * +inf and the quotient +inf. A NaN eps gives conv = 0.
 */
MIRVOLDANE_API void arret_(const double* prev, const double* next, const double* eps,
                           int32_t* conv, const int32_t* len) MIRVOLDANE_NOEXCEPT;

/* qualvar_: quality of every cluster of the hierarchy, the largest
 * eigenvalue of the correlation matrix of its variables.
 *
 *  [in]  p        number of variables.
 *  [in]  r        number of nodes, 2p-1; not read.
 *  [in]  cor      p x p correlation matrix; not modified.
 *  [in]  member   p x r Membership matrix; only columns p+1..r are read, and
 *                 only whether an entry is zero; not modified.
 *  [in]  eps      NIPALS tolerance.
 *  [in]  maxiter  NIPALS iteration limit.
 *  [out] qual     p-1 qualities, qual(i) for node p+i.
 *
 * For node p+i, entry (a,b) of cor is kept when the 32-bit product
 * member(a,p+i)*member(b,p+i) is not zero (wrapping) and set to zero
 * otherwise; qual(i) is the square root of nipals_'s lambda on that matrix
 * with u and v of length p. At convergence it lies between 1 and the
 * cluster size for a unit-diagonal cor. A node with no member gives NaN;
 * nothing is flagged. p <= 1 writes nothing. Fatal error (status 2) when
 * p*p exceeds 2^61-1.
 */
MIRVOLDANE_API void qualvar_(const int32_t* p, const int32_t* r, const double* cor,
                             const int32_t* member, const double* eps, const int32_t* maxiter,
                             double* qual) MIRVOLDANE_NOEXCEPT;

/* distance_: eigenvalues and leading unit eigenvector of the symmetric 2 x 2
 * matrix [s11 s12; s12 s22]. In the agglomeration the smaller eigenvalue is
 * the variance a pair of clusters loses when it is replaced by its first
 * principal component.
 *
 *  [in]  s11  first diagonal entry.
 *  [in]  s22  second diagonal entry.
 *  [in]  s12  off-diagonal entry.
 *  [out] l1   larger eigenvalue.
 *  [out] l2   smaller eigenvalue.
 *  [out] c1   first component of the unit eigenvector of l1, >= 0.
 *  [out] c2   second component, with the sign of s12 (a covariance lost in
 *             rounding beside the variances can leave a tiny c2 of either
 *             sign).
 *
 * Written in the order l1, l2, c1, c2. A zero s12 of either sign gives the
 * diagonal itself: (l1, l2, c1, c2) = (s22, s11, 0, 1) when s22 >= s11
 * (ties included), else (s11, s22, 1, 0); with a zero s12 and a NaN on the
 * diagonal nothing at all is written. A NaN s12 takes the general formula
 * and gives NaN throughout.
 */
MIRVOLDANE_API void distance_(const double* s11, const double* s22, const double* s12,
                              double* l1, double* l2, double* c1,
                              double* c2) MIRVOLDANE_NOEXCEPT;

/* recalculcov1_: replace the variable X(i) of slot i of the p x p working
 * covariance matrix w by c1*X(i) + c2*X(j), recomputing row and column i
 * (over all p slots) from entries of both triangles; nothing else changes.
 *
 *  [in,out] w       p x p matrix, kept symmetric in full storage.
 *  [in]     p       order of w.
 *  [in]     i       slot that receives the combination, 1 <= i <= p.
 *  [in]     j       slot of the second variable, 1 <= j <= p, j != i.
 *  [in]     c1, c2  coefficients of X(i) and X(j).
 *
 * Refused (returns at once, writes nothing): p < 1, i or j outside 1..p,
 * i == j.
 */
MIRVOLDANE_API void recalculcov1_(double* w, const int32_t* p, const int32_t* i, const int32_t* j,
                                  const double* c1, const double* c2) MIRVOLDANE_NOEXCEPT;

/* recalculcov2_: copy the variable of slot m of the p x p working covariance
 * matrix w into slot i, against slots 1..m-1 only: row and column i get the
 * upper part of column m and w(i,i) gets w(m,m). Slot m and the entries of
 * slot i against slots m..p are neither read nor written.
 *
 *  [in,out] w  p x p matrix.
 *  [in]     p  order (leading dimension) of w.
 *  [in]     i  destination slot, 1 <= i < m.
 *  [in]     m  source slot, m <= p.
 *
 * Refused (returns at once, writes nothing): anything outside
 * 1 <= i < m <= p.
 */
MIRVOLDANE_API void recalculcov2_(double* w, const int32_t* p, const int32_t* i,
                                  const int32_t* m) MIRVOLDANE_NOEXCEPT;

/* classecont_: the leaves under one node of a hierarchy, depth first with
 * every first child's subtree before the second's (the left-to-right order
 * of a dendrogram drawn with first children on the left).
 *
 *  [in]     fg      first child of every internal node, indexed by node
 *                   number 1..node; entries of leaves are not read.
 *  [in]     fd      second child, same indexing.
 *  [in]     p       number of leaves: node numbers up to p are leaves.
 *  [in]     q       length of stack; a walk needs 1 + the largest number
 *                   of internal nodes on a path from node to a leaf (at
 *                   most p).
 *  [in,out] stack   q integers of scratch, zeroed on entry; no use on return.
 *  [out]    leaves  p integers: leaves(1..count) the leaves, then zeros.
 *  [in]     node    the node, leaf or internal.
 *  [out]    count   number of leaves listed.
 *
 * Refused (returns at once, writes nothing): p < 1 or q < 1. A malformed
 * call found during the walk -- a child number outside 1..parent-1, a stack
 * too short, or more than p leaves (a subtree reached twice) -- ends it with
 * count = 0 and leaves(1..p) all zero, which a well-formed call never
 * gives. The child lists are read only at node and at children already
 * found below their parent, so the walk never loops and never reads beyond
 * entry node.
 */
MIRVOLDANE_API void classecont_(const int32_t* fg, const int32_t* fd, const int32_t* p,
                                const int32_t* q, int32_t* stack, int32_t* leaves,
                                const int32_t* node, int32_t* count) MIRVOLDANE_NOEXCEPT;

/* agrega5_: agglomerative hierarchy of the p variables. Each merge replaces
 * two clusters by the first principal component of their pair; the pair
 * merged is the one losing the least variance among a candidate list of the
 * pairs within a mean threshold, ties going to the lower list position.
 *
 *  [in]  cor     p x p symmetric (correlation) matrix; only read.
 *  [in]  p       number of variables, p >= 2.
 *  [in]  r       last node to create, p+1 <= r <= 2p-1; 2p-1 builds the
 *                whole hierarchy, a smaller r stops after r-p merges.
 *  [out] merge   Merge table, rows p+1..r (leading dimension r-p) x 3: the
 *                nodes of the merged pair's first and second slot, and the
 *                number of leaves under the node.
 *  [out] nodes   Node table columns 1..7, rows p+1..r (leading dimension
 *                r-p): l1, l2, 100*l1/(l1+l2), 100*l2/(l2+l1), 100*l1/tot(3),
 *                100*l2/tot(3), running sum of column 6.
 *  [out] coef    rows p+1..r x 2: coefficients of the first and second
 *                child in the node's latent variable.
 *  [out] weight  r x 2 Node weight table: for a leaf, its variance times the
 *                coefficients on its path to the top, and that squared; for
 *                a node, the root of the sum of squares below it, and that
 *                sum.
 *  [out] tot     3 totals: sum of l2 over the merges, l1 of the last merge,
 *                trace of cor.
 *
 * Every output element is written. Refused (returns at once, reads and
 * writes nothing): p < 2 or r outside p+1..2p-1. NaN, infinite or huge
 * entries propagate into the results but always give a well-formed
 * hierarchy: every merge joins two distinct current clusters. When a
 * rebuild of the candidate list finds no pair within the mean threshold,
 * a threshold in [0, 1] is replaced by the smallest loss and any other is
 * squared, so every call ends.
 */
MIRVOLDANE_API void agrega5_(const double* cor, const int32_t* p, const int32_t* r,
                             int32_t* merge, double* nodes, double* coef, double* weight,
                             double* tot) MIRVOLDANE_NOEXCEPT;

/* varrep_: latent variable and contrast component of every internal node,
 * node cross-products, component covariances, correlations and loadings.
 *
 * Node l = p+1..r (children c1, c2 from merge) mixes its children's columns
 * with w1 = sqrt(weight(c1,2)/weight(l,2)), w2 = sqrt(weight(c2,2)/weight(l,2)):
 * latent variable z(j,c1)*w1 + z(j,c2)*w2, contrast z(j,c1)*w2 - z(j,c2)*w1.
 * Leaf k enters with its sign reversed when weight(k,1) < 0 (zero, -0 and NaN
 * do not reverse). Every sum runs over the observations in increasing order
 * from zero; comp(.,2i-1) is the latent variable of node p+i, comp(.,2i) its
 * contrast.
 *
 *  [in]     n        observations, n >= 1.
 *  [in]     p        variables, p >= 1.
 *  [in]     r        nodes, exactly 2p-1.
 *  [in]     s        component columns, exactly 2p-2.
 *  [in]     merge    (r-p) x 2, leading dimension r-p: Merge table columns
 *                    1..2, the children of nodes p+1..r; each child of node l
 *                    must lie in 1..l-1.
 *  [in]     nodeval  (r-p) x 2, leading dimension r-p: Node table columns
 *                    1..2, the two eigenvalues of every merge.
 *  [in]     weight   r x 2 Node weight table: column 1 rows 1..p the signed
 *                    leaf weights (only their sign is read), column 2 the
 *                    node weights.
 *  [in,out] latent   n x r: columns 1..p the standardised variables, returned
 *                    bit for bit as received (they are negated and restored
 *                    during the call, so no other thread may read them);
 *                    columns p+1..r receive the latent variables.
 *  [out]    cross    r x r node cross-products, sum_j z(j,a)*z(j,b), not
 *                    divided by n; symmetric.
 *  [out]    comp     n x s component matrix.
 *  [out]    vcov     p x s: (sum_j z(j,k)*comp(j,c)) / n.
 *  [out]    vload    p x s: vcov(k,c) / sqrt(nodeval(p+i,1)) for c = 2i-1 and
 *                    / sqrt(nodeval(p+i,2)) for c = 2i.
 *  [out]    ccov     s x s: (sum_j comp(j,a)*comp(j,b)) / n; symmetric.
 *  [out]    ccor     s x s: ccov(a,b) / sqrt(ccov(b,b)*ccov(a,a)); symmetric.
 *
 * With p = 1 only latent (unchanged) and cross(1,1) are written. No value is
 * tested: a zero node weight or eigenvalue gives infinities or NaN, and a
 * contrast that is identically zero gives a NaN row and column in ccor.
 * Refused calls return at once and write nothing: n < 1, p < 1, r != 2p-1,
 * s != 2p-2 (then no array is read either), or a child of some node l
 * outside 1..l-1 (the children are checked before anything is written).
 * Scratch: n x (p-1) doubles, size-checked (fatal errors as above).
 */
MIRVOLDANE_API void varrep_(const int32_t* n, const int32_t* p, const int32_t* r, const int32_t* s,
                            const int32_t* merge, const double* nodeval, const double* weight,
                            double* latent, double* cross, double* comp, double* vcov,
                            double* vload, double* ccov, double* ccor) MIRVOLDANE_NOEXCEPT;

/* baumrid_: walk of the hierarchy in dendrogram order, first child on the
 * left (in-order walk of the binary tree).
 *
 *  [in,out] lchild     p entries: entry i = first child of node p+i,
 *                      i = 1..p-1 (only read); entry p receives 2p-1, the
 *                      root as first child of a virtual parent.
 *  [in,out] rchild     p entries: entry i = second child of node p+i
 *                      (only read); entry p receives 0.
 *  [out]    leaforder  p entries: the leaves 1..p left to right.
 *  [out]    nodeorder  p entries: entries 1..p-1 the internal nodes in
 *                      walk order, nodeorder(j) joining leaforder(j) and
 *                      leaforder(j+1); entry p is not written.
 *  [in]     p          number of leaves, p >= 2.
 *
 * Refused (the call returns without writing anything): p < 2, and child
 * lists that are not a complete binary hierarchy, that is unless every
 * child of node p+i lies in 1..p+i-1 and every node 1..2p-2 is the child of
 * exactly one internal node (root 2p-1).
 * Called by tablo_init_ with the addresses of fg(p+1) and fd(p+1). */
MIRVOLDANE_API void baumrid_(int32_t* lchild, int32_t* rchild, int32_t* leaforder,
                             int32_t* nodeorder, const int32_t* p) MIRVOLDANE_NOEXCEPT;

/* coupure_: cut of the hierarchy into k+1 clusters by undoing its last k
 * merges (removing nodes r-k+1..r), with the leaves of every cluster.
 *
 *  [in]     fg, fd    r entries: first and second child of every node;
 *                     only the internal entries p+1..r are read.
 *  [in]     k         merges to undo, 1 <= k <= p-1.
 *  [in,out] nleaf     r entries: nleaf(t) <- the leaf count of each root t
 *                     of the cut; other entries untouched.
 *  [in,out] leaflist  r x p: row t of each root t receives its leaves in
 *                     entries 1..nleaf(t), by depth below t (shallower
 *                     first) and, within a depth, left to right with the
 *                     first child before the second; every other entry is
 *                     untouched.
 *  [out]    roots     p entries: the k+1 roots, as the removed nodes
 *                     r, r-1, ..., r-k+1 free them (first child first),
 *                     then zeros.
 *  [in]     r         number of nodes, 2p-1.
 *  [in]     p         number of leaves, p >= 2.
 *
 * Refused (returns without writing): p < 2, r != 2p-1, k outside 1..p-1,
 * and child lists fg(p+1..r), fd(p+1..r) that are not a complete binary
 * hierarchy (as for baumrid_). */
MIRVOLDANE_API void coupure_(const int32_t* fg, const int32_t* fd, const int32_t* k,
                             int32_t* nleaf, int32_t* leaflist, int32_t* roots, const int32_t* r,
                             const int32_t* p) MIRVOLDANE_NOEXCEPT;

/* dipole_: two-way split of a node's variables by the sign of their cross
 * product with the node's latent variable; fills column `node` of the
 * Membership matrix.
 *
 *  [in]     nleaf     r entries; nleaf(node) variables are listed.
 *  [in]     leaflist  r x p; row node, entries 1..nleaf(node): the variables.
 *  [in]     cross     r x r node cross-products; cross(node, d) read.
 *  [in,out] member    p x r Membership matrix: for each listed d,
 *                     member(d, node) <- 1 when cross(node, d) < 0, 2 when
 *                     it is >= 0 (-0 included), unchanged when it is not a
 *                     number. Nothing else is written; 0 is never written.
 *  [in]     nodew     r node weights (Node weight table column 2).
 *  [in]     p         number of variables: row count of member, column
 *                     count of leaflist.
 *  [in]     r         number of nodes: row count of leaflist and cross.
 *  [in]     node      the node to split, 1..r.
 *
 * When exactly one listed variable d is classified, it takes side 1 when
 * exactly one of cross(node, d) and w = nodew(d) is negative (a zero of
 * either sign counts as not negative), side 2 otherwise, and stays
 * unchanged when w is not a number. nleaf(node) <= 0 writes nothing.
 * Refused (returns without writing): node outside 1..r, nleaf(node) > p,
 * and a listed variable outside 1..p or above r. */
MIRVOLDANE_API void dipole_(const int32_t* nleaf, const int32_t* leaflist, const double* cross,
                            int32_t* member, const double* nodew, const int32_t* p,
                            const int32_t* r, const int32_t* node) MIRVOLDANE_NOEXCEPT;

/* nudynstart2_: replay of the last nmerge merges on a p x p label table.
 * Each row follows one item: a column holds the node number of the item's
 * cluster, and the next column is the same after one more merge.
 *
 *  [in]     fg, fd  r entries: children of every node; entries
 *                   r-nmerge+1..r read, and only compared with labels.
 *  [in,out] trail   p x p labels: column p-nmerge is read; for each
 *                   c = p-nmerge..p-1, column c+1 <- column c with every
 *                   label equal to fg(p+c) or fd(p+c) replaced by p+c.
 *                   Columns up to p-nmerge are not written.
 *  [in]     p       rows and columns of trail, p >= 2.
 *  [in]     r       number of nodes, 2p-1.
 *  [in]     nmerge  merges to replay, 1 <= nmerge <= p-1; not modified.
 *
 * Refused (returns without writing): p < 2, r != 2p-1, nmerge outside
 * 1..p-1. */
MIRVOLDANE_API void nudynstart2_(const int32_t* fg, const int32_t* fd, int32_t* trail,
                                 const int32_t* p, const int32_t* r,
                                 const int32_t* nmerge) MIRVOLDANE_NOEXCEPT;

/* tablo_init_: partition tables of a finished hierarchy, for every number of
 * clusters from p down to 1.
 *
 *  [in]     n          not read (the address is never dereferenced).
 *  [in]     p          number of variables, p >= 2.
 *  [in]     r          number of nodes, 2p-1.
 *  [in]     cor        not read.
 *  [in,out] fg, fd     r+1 entries: first and second child of every node
 *                      (entries p+1..r read; leaf entries 1..p not read);
 *                      entry r+1 receives r (fg) and 0 (fd).
 *  [in]     cross      r x r node cross-products; only signs matter.
 *  [in]     weight     r x 2 Node weight table; column 2 read at leaf rows.
 *  [out]    leaforder  p entries: the leaves in walk order (see baumrid_).
 *  [out]    nodeorder  p entries: 1..p-1 the internal nodes in walk order;
 *                      entry p keeps the caller's value.
 *  [out]    leaflist   r x p: row c the leaves under node c, level by level
 *                      as coupure_ lists them, then zeros; row r holds
 *                      leaforder.
 *  [out]    part       p x p: column c the partition after c-1 merges,
 *                      part(v, c) the node number of v's cluster (v itself
 *                      while alone); column 1 = 1..p, column p = r.
 *  [out]    partord    p x p: part with its rows in walk order,
 *                      partord(j, c) = part(leaforder(j), c).
 *  [out]    clusord    p x p: column 1 = leaforder; column c >= 2 the
 *                      p-c+1 clusters of part column c, each once, left to
 *                      right, then zeros.
 *  [out]    cuts       p x p work matrix: column k the roots of the cut
 *                      into k clusters (coupure_ order), then zeros.
 *  [out]    trail      p x p work matrix: column 1 = cuts column p, column
 *                      c the labels of those leaves after c-1 merges.
 *  [out]    member     p x r Membership matrix: column c splits the
 *                      variables under node c as dipole_ does, 0 for the
 *                      others.
 *
 * Refused (returns without writing anything, spare slots included): p < 2,
 * r != 2p-1, and child lists fg(p+1..r), fd(p+1..r) that are not a complete
 * binary hierarchy (as for baumrid_). */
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
