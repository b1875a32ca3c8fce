/* A native caller of an installed kestrelbanner: it starts an embedded R
 * (the library calls R's Bessel, gamma and power functions and reads its
 * NA), calls a few routines through the installed header, and holds each
 * result to a value it knows independently: an identity, a worked example,
 * or another routine of the library. Prints one line per check and exits
 * non-zero if any fails.
 *
 *   consumer LABEL      LABEL says how the library was found, for the log */
#define _POSIX_C_SOURCE 200112L /* setenv */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <R_ext/Arith.h>
#include <Rembedded.h>

#include "kestrelbanner.h"

static int failures = 0;

static void check(int ok, const char *what) {
  printf("%s - %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

/* Whittle-Matern with smooth 1/2 is the exponential model. */
static void maternHalfIsExponential(void) {
  const double dist[] = {0.0, 0.25, 1.0, 3.5};
  const double sill = 2.0, range = 0.75;
  double cov[4];
  int i, close = 1;
  const double penalty = whittleMatern(dist, 4, 0.0, sill, range, 0.5, cov);
  for (i = 1; i < 4; ++i) {
    const double exponential = sill * exp(-dist[i] / range);
    close = close && fabs(cov[i] - exponential) <= 1e-14 * exponential;
  }
  check(penalty == 0.0 && cov[0] == sill && close,
        "whittleMatern with smooth 1/2 is sill exp(-dist / range)");
}

/* A rejected range: the penalty (1 - range)^2 * -1e15, nothing written. */
static void rejectedRange(void) {
  const double dist[] = {1.0};
  double cov[] = {-123.0};
  const double penalty = cauchy(dist, 1, 0.0, 1.0, -1.0, 1.0, cov);
  check(penalty == 2.0 * 2.0 * -1e15 && cov[0] == -123.0,
        "cauchy rejects range -1 with penalty -4e15 and writes nothing");
}

/* With the identity as invCov and the sites as the targets, skriging's
 * weights are the sites' covariances: the model on the pair distances off
 * the diagonal, the sill on it. */
static void krigingAtTheSites(void) {
  enum { n = 4 };
  const double coords[2 * n] = {0.0, 1.0, 0.5, 2.0, /* x */ 0.0, 0.0, 1.5, 2.5 /* y */};
  const int nSites = n, nDims = 2, vecMode = 0, model = KB_MODEL_CAUCHY;
  const double sill = 1.5, range = 0.8, smooth = 1.2, smooth2 = 0.0;
  double identity[n * n] = {0}, weights[n * n], pairDist[n * (n - 1) / 2], cov[n * (n - 1) / 2];
  int i, j, same = 1;
  for (i = 0; i < n; ++i) identity[i + i * n] = 1.0;
  skriging(&nSites, &nSites, &model, &nDims, identity, coords, coords, NULL, &sill, &range,
           &smooth, &smooth2, weights);
  distance(coords, &nDims, &nSites, &vecMode, pairDist);
  same = cauchy(pairDist, n * (n - 1) / 2, 0.0, sill, range, smooth, cov) == 0.0;
  for (i = 0; i < n; ++i) {
    same = same && weights[i + i * n] == sill;
    for (j = i + 1; j < n; ++j) {
      const double c = cov[getCurrentPair(i, j, n)];
      same = same && weights[i + j * n] == c && weights[j + i * n] == c;
    }
  }
  check(same, "skriging with KB_MODEL_CAUCHY and the identity gives cauchy's covariances");
}

/* Pair numbering and its inverse agree on every pair of six sites. */
static void pairNumbering(void) {
  int i, j, first, second, agree = 1, next = 0;
  for (i = 0; i < 6; ++i)
    for (j = i + 1; j < 6; ++j) {
      const int k = getCurrentPair(i, j, 6);
      getSiteIndex(k, 6, &first, &second);
      agree = agree && k == next++ && first == i && second == j;
    }
  check(agree, "getCurrentPair numbers the pairs in order and getSiteIndex inverts it");
}

/* gev2frech at loc 0, scale 1, shape 0.5, y 2: z = 2, logJac = log(2),
 * frech = 4; an NA observation gives NA in both outputs. */
static void frechetWorkedValue(void) {
  const double data[] = {2.0, NA_REAL};
  const double loc = 0.0, scale = 1.0, shape = 0.5;
  double logJac[2], frech[2];
  const double result = gev2frech(data, 2, 1, &loc, &scale, &shape, logJac, frech);
  check(result == 0.0 && frech[0] == 4.0 && logJac[0] == log(2.0) && R_IsNA(frech[1]) &&
            R_IsNA(logJac[1]),
        "gev2frech: y 2 at shape 0.5 gives frech 4 and logJac log(2), NA gives NA");
}

int main(int argc, char **argv) {
  char *rArgs[] = {"R", "--silent", "--vanilla", "--no-echo"};
  setenv("R_HOME", KB_R_HOME, 0);
  if (Rf_initEmbeddedR(4, rArgs) == 0) {
    fprintf(stderr, "consumer: R did not start\n");
    return 2;
  }
  maternHalfIsExponential();
  rejectedRange();
  krigingAtTheSites();
  pairNumbering();
  frechetWorkedValue();
  Rf_endEmbeddedR(0);
  printf("consumer (%s): %s\n", argc > 1 ? argv[1] : "?", failures ? "FAILED" : "all checks passed");
  return failures ? 1 : 0;
}
