#!/usr/bin/env python3
"""Writes the committed seed inputs of the fuzz targets, fuzz/corpus/<target>/.

Each seed is a readable starting point: parameters that the routine accepts
and a few that it rejects, in the byte encoding of fuzz/support (Input):
  count(lo, hi)  one byte, value - lo
  integer()      one byte, value + 4, for values -4 .. 11
  real()         one byte: < 96 picks a special value (SPECIALS below),
                 96 .. 223 reads a moderate value from the next two bytes
  moderate()     two bytes, a big-endian int16 in units of 1/256
  flag()         one byte, its lowest bit
The fuzzer mutates them; libFuzzer's own finds are not committed.
Run from the repository root after changing the encoding.
"""
import os
import struct

SPECIALS = ["0", "-0", "nan", "na", "inf", "-inf", "denorm", "-denorm", "subnormal",
            "dbl_min", "dbl_max", "-dbl_max", "1e300", "-1e300", "1e-300", "1", "-1",
            "0.5", "2", "-0.5", "eps", "100", "101", "127.5", "128", "1e5", "1e5+",
            "1e7", "1e-10", "1-", "1+", "-1e15"]


def count(v, lo):
    return bytes([v - lo])


def integer(v):
    assert -4 <= v <= 11
    return bytes([v + 4])


def flag(b):
    return bytes([1 if b else 0])


def moderate(x):
    return struct.pack(">h", int(round(x * 256)))


def real(x):
    """A special by name, otherwise a moderate number."""
    if isinstance(x, str):
        return bytes([SPECIALS.index(x)])
    return bytes([100]) + moderate(x)


def reals(xs):
    return b"".join(real(x) for x in xs)


def write(target, name, data):
    folder = os.path.join("fuzz", "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def correlation():
    dist = reals([0, "-0", 0.5, 1, 2.5, "nan"])
    for model, smooth, name in [(0, 1.5, "whittle"), (1, 2, "cauchy"), (2, 1, "powexp"),
                                (3, 0.5, "bessel"), (4, 1, "caugen")]:
        head = count(model, 0) + count(6, -3) + integer(2)
        write("correlation", name, head + reals([0, 1, 1, smooth, 1]) + bytes([3]) + dist)
    # Bessel on both sides of its large-argument switch.
    write("correlation", "bessel_switch",
          count(3, 0) + count(2, -3) + integer(2) + reals([0, 1, 1, 0.5, 1]) + bytes([0]) +
          reals(["1e5", "1e5+"]))
    # Every check failing at once: the first decides.
    write("correlation", "whittle_rejected",
          count(0, 0) + count(3, -3) + integer(2) + reals([-1, -1, 0, 0, 0]) + bytes([0]) +
          reals([1, 2, 3]))


def gev_loglik():
    # Three blocks at two sites; a constant location, scale and shape (5, 2,
    # 0.1) with no temporal trend, and maxima inside their support. The first
    # byte after the counts picks the entry: 0 gevLogLik, 1 gevParameters,
    # 2 gevFrechet, 3 gevRegion.
    def matrix(xs):  # a double matrix of the expected shape
        return bytes([4]) + b"".join(moderate(x) for x in xs)

    def designs():
        site = (count(1, 0) + matrix([1, 1]) + count(1, 1) + matrix([1, 1]) +
                count(1, 0) + matrix([1, 1]))
        temporal = (count(0, 0) + matrix([])) * 3
        return site + temporal

    coeff = bytes([1]) + b"".join(flag(True) + moderate(16 * x) for x in [5, 2, 0.1])
    maxima = flag(True) + matrix([4, 6, 7, 5, 8, 3])
    flags = (bytes([2]) + flag(True)) * 2
    write("gev_loglik", "loglik", count(3, 0) + count(2, 0) + bytes([0]) + maxima +
          designs() + coeff + flags)
    write("gev_loglik", "parameters", count(3, 0) + count(2, 0) + bytes([1]) + designs() +
          coeff)
    write("gev_loglik", "frechet", count(3, 0) + count(2, 0) + bytes([2]) + maxima +
          designs() + coeff)
    write("gev_loglik", "region", count(3, 0) + count(2, 0) + bytes([3]) + maxima +
          designs() + coeff)


def kriging():
    for model, smooth in [(1, 1.5), (4, 0.5), (5, 1)]:
        data = bytes([255]) + count(3, -2) + count(2, -2) + flag(True) + count(model, 1)
        data += count(2, -1)
        data += flag(True) + reals([1, 0.5, smooth]) + (real(1) if model == 5 else b"")
        invCov = [2, -0.5, 0, -0.5, 2, -0.5, 0, -0.5, 2]
        coords = [0, 1, 0, 0, 0, 1]
        targets = [0.25, 0.5, 0.5, 0.25]
        data += b"".join(moderate(x) for x in coords + targets + invCov)
        write("kriging", "model%d" % model, data)
    write("kriging", "no_targets",
          bytes([255]) + count(3, -2) + count(0, -2) + flag(True) + count(1, 1))
    write("kriging", "unknown_model",
          bytes([255]) + count(2, -2) + count(2, -2) + flag(False) + integer(9) + count(2, -1))
    # 100 sites and 90 locations: more weights than one block of distances.
    # The coordinates only; the inverse covariance matrix is left zero.
    write("kriging", "blocks",
          bytes([0]) + count(100, 40) + count(90, 1) + flag(True) + count(2, 1) + count(2, -1) +
          flag(True) + reals([1, 0.5]) + moderate(1.5) +
          b"".join(moderate(((i * 37) % 97) / 97.0) for i in range(2 * 190)))


def margins():
    for routine, name in [(0, "frech"), (1, "frech_trend"), (2, "unif"), (3, "unif_trend")]:
        data = count(routine, 0) + count(3, -2) + count(2, -2)
        data += reals([0, 1]) + reals([1, 2]) + reals([0, 0.5])
        if routine in (1, 3):
            data += reals([0, 0.5, 1]) + reals([0, 0, 0.5]) + reals([0, "-0", -0.5])
        data += reals([0.5, "na", 2, 1, -4, "nan"])
        write("margins", name, data)
    # Shapes near 0, where the near-zero form replaces the power: 1e-300 and
    # 1e-10 at the sites, and for the trend variants sums of eps, a
    # subnormal and -0 with them.
    for routine, name in [(0, "frech_near_zero"), (3, "unif_trend_near_zero")]:
        data = count(routine, 0) + count(3, -2) + count(2, -2)
        data += reals([0, 1]) + reals([1, 2]) + reals(["1e-300", "1e-10"])
        if routine in (1, 3):
            data += reals([0, 0.5, 1]) + reals([0, 0, 0.5]) + reals(["-0", "eps", "-denorm"])
        data += reals([0.5, -3, 20, 1, "inf", "nan"])
        write("margins", name, data)


def quantile():
    write("quantile", "shapes",
          flag(True) + count(4, -3) + flag(False) + bytes([127]) + reals([10, 10, "na", 0]) +
          reals([2, 2, 1, 0]) + reals([0, 0.5, "-0", -0.5]))
    write("quantile", "near_zero",
          flag(True) + count(4, -3) + flag(False) + bytes([250]) + reals([10, 10, 10, 10]) +
          reals([2, 2, 2, 2]) + reals(["1e-300", "-denorm", "eps", "1e-10"]))
    write("quantile", "prob_edges",
          flag(True) + count(2, -3) + flag(True) + real(1) + reals([0, 0]) + reals([1, 1]) +
          reals([0, 0.5]))


def trend():
    write("trend", "param",
          count(0, 0) + count(3, -2) + count(2, -2) + count(1, -2) + count(0, -2) +
          reals([1, 1, 1, 0, 1, 2]) + reals([0.5, 0.1]) + reals([1, 2, 3]) + reals([0.5]))
    write("trend", "param_scale_fails",
          count(0, 0) + count(3, -2) + count(1, -2) + count(1, -2) + count(1, -2) +
          reals([1, 2, 3, 4]) + reals([1, 0, -1, 1]) + reals([0.5, 0.5, 0.5, 0.1]))
    write("trend", "temptrend",
          count(1, 0) + integer(5) + count(3, -2) + flag(True) + integer(1) + flag(False) +
          flag(True) + integer(-1) + count(1, -2) + count(1, -2) + count(2, -2) +
          reals([1, 2, 3, 0.5]) + reals([1, 1, 1, 0, 1, 2, 0.1, -0.1]))
    for routine, name in [(2, "alpha"), (3, "sigma2")]:
        write("trend", name,
              count(routine, 0) + count(3, -2) + count(2, -2) +
              reals([1, 1, 1, -2, 0, 40]) + reals([0.5, 1]))


def geometry():
    write("geometry", "numbering", count(0, 0) + flag(True) + count(5, -2) + flag(True) +
          count(9, -3) + integer(1) + integer(3) + integer(5))
    write("geometry", "numbering_out_of_range", count(0, 0) + flag(True) + count(5, -2) +
          flag(True) + count(10, -3))
    coords = reals([0, 3, 1, 0, 4, 1])
    write("geometry", "distance", count(1, 0) + count(3, -3) + count(2, -2) + flag(False) + coords)
    write("geometry", "differences",
          count(1, 0) + count(3, -3) + count(2, -2) + flag(True) + integer(7) + coords)
    write("geometry", "origin", count(2, 0) + count(3, -3) + flag(False) + count(2, -2) + coords)
    write("geometry", "grid", count(2, 0) + count(2, -3) + flag(True) + integer(1) + integer(-4) +
          reals([3, 0, 4, 0]))


def mahalanobis():
    diffs = reals([1, 2, 0, 0, 1, 2])
    write("mahalanobis", "identity2d", flag(False) + count(3, -3) + reals([1, 0, 0, 1, 0, 1]) +
          diffs)
    write("mahalanobis", "identity3d", flag(True) + count(2, -3) + reals([1, 0, 0, 1, 0, 1]) +
          diffs)
    write("mahalanobis", "singular2d", flag(False) + count(1, -3) + reals([1, 1, 0, 1, 0, 1]) +
          reals([1, 1]))


def maxstable_loglik():
    def head(nObs, nSites, nDims, model, code, nPar):
        return (count(nObs, 1) + count(nSites, 2) + count(nDims, 1) + count(model, 0) +
                count(code, 0) + count(nPar, 1))

    def values(xs):  # positive data, or coordinates, as moderate numbers
        return b"".join(flag(True) + moderate(x) for x in xs)

    def par(xs):
        return b"".join(flag(False) + moderate(x) for x in xs)

    data = values([1, 0.5, 2, 3, 0.25, 0.75, 0.4, 1.5, 6])
    coords = values([0, 1, 0.5, 0, 0, 2])
    # After the coordinates: the cutoff (Inf) and whether the pairs carry
    # lag vectors; after the parameters: the bound (50), per block (no), the
    # pairs built by sitePairs (yes) and GEV margins (no).
    # Last of all: the gradient (yes) and the thread count (3).
    gradientThreads = flag(True) + count(3, 1)
    for model, code, p, name in [(4, 1, [0.8, 1.2], "brown_resnick"),
                                 (1, 1, [1.5, 0.25, 1], "smith"),
                                 (2, 3, [0.1, 1, 1, 0], "schlather"),
                                 (3, 1, [2, 0, 1, 1, 0], "geometric")]:
        seed = (head(3, 3, 2, model, code, len(p)) + data + coords + flag(True) +
                flag(model == 1) + par(p) + flag(True) + flag(False) + flag(True))
        write("maxstable_loglik", name, seed + flag(False))
        write("maxstable_loglik", name + "_gradient_threads", seed + flag(False) + gradientThreads)
    # GEV margins: intercept designs (ones) for the site parts, none for the
    # temporal ones, then (loc, scale, shape) = (0, 1, 0.1).
    designs = b"".join(count(1, lo) + flag(True) * 3 for lo in (0, 1, 0)) + count(0, 0) * 3
    coeff = bytes([1]) + par([0, 1, 0.1])
    write("maxstable_loglik", "gev_margins", head(3, 3, 2, 4, 1, 2) + data + coords +
          flag(True) + flag(False) + par([0.8, 1.2]) + flag(True) + flag(True) + flag(True) +
          flag(True) + designs + coeff)
    write("maxstable_loglik", "gev_margins_gradient_threads", head(3, 3, 2, 4, 1, 2) + data +
          coords + flag(True) + flag(False) + par([0.8, 1.2]) + flag(True) + flag(True) +
          flag(True) + flag(True) + designs + coeff + gradientThreads)
    # A pair object made up: three pairs of the three sites, distances 1, 2, 1.
    madeUp = (count(3, 0) + b"".join(flag(True) + count(i, 0) for i in (1, 1, 2)) +
              flag(True) + b"".join(flag(True) + count(i, 0) for i in (2, 3, 3)) +
              flag(True) + par([1, 2, 1]) + flag(False) + flag(True) + flag(True))
    write("maxstable_loglik", "made_up_pairs", head(3, 3, 2, 4, 1, 2) + data + coords +
          flag(True) + flag(False) + par([0.8, 1.2]) + flag(True) + flag(False) +
          flag(False) + madeUp + flag(False))


def variogram():
    dist = reals([0, 0.5, 1, 2])
    for model in range(1, 6):
        write("variogram", "geom_model%d" % model,
              count(0, 0) + count(4, -3) + integer(2) + flag(True) + count(model, 1) +
              reals([1.5, 10, 0.25, 1, 1, 1]) + dist + reals([0.5, 0.5, 0.5, 0.5]))
    write("variogram", "geom_no_model",
          count(0, 0) + count(2, -3) + integer(2) + flag(False) + integer(0) +
          reals([1.5, 10, 0, 1, 1, 1]) + reals([1, 2]) + reals([0.5, 0.75]))
    write("variogram", "brown_resnick", count(1, 0) + count(4, -3) + reals([2, 1.5]) + dist)
    write("variogram", "fbm",
          count(2, 0) + count(3, -3) + count(2, -2) + reals([1, 1, 2]) +
          reals([0, 1, 0, 0, 0, 1]) + reals([1, 1, 1.4140625]))


def neighbours():
    # Six sites in two dimensions on a lattice of spacing 1/2, the last at the
    # place of the first: ties in distance and a duplicate. The first byte
    # picks the entry: 0 pairs within a cutoff, 1 nearest-neighbour pairs,
    # 2 nearest neighbours, 3 earlier neighbours.
    coords = b"".join(flag(False) + moderate(x) for x in [0, 0.5, 1, 0, 0.5, 0,
                                                          0, 0, 0, 0.5, 0.5, 0])
    def head(entry, lags):
        return count(entry, 0) + count(6, 1) + count(2, 1) + flag(lags) + coords

    swaps = bytes([0, 1, 0, 3, 2])
    write("neighbours", "within", head(0, True) + flag(False) + real(0.5) + count(0, 0) + swaps +
          bytes([0]))
    write("neighbours", "within_all", head(0, False) + flag(True) + count(0, 0) + swaps +
          bytes([0]))
    write("neighbours", "nearest_pairs", head(1, True) + flag(False) + real(1) + count(2, 0) +
          swaps + bytes([0]))
    write("neighbours", "nearest", head(2, False) + flag(False) + real(1) + count(3, 0) + swaps +
          bytes([0]))
    write("neighbours", "earlier", head(3, False) + flag(False) + real(1) + count(2, 0) + swaps +
          bytes([0]))
    write("neighbours", "earlier_bad_order", head(3, False) + flag(False) + real(1) +
          count(2, 0) + swaps + bytes([255]))
    write("neighbours", "nan_site", count(0, 0) + count(2, 1) + count(1, 1) + flag(False) +
          flag(False) + moderate(0) + flag(True) + real("nan") + flag(True))


def selected_inverse():
    # Three supernodes of widths 2, 1 and 2 under one root: supernode 1's
    # rows below are both root columns, supernode 0's too. Then the values,
    # four queries (the second from the upper triangle) and the corruption
    # byte: 17 keeps the factor sound, 1 a bad diagonal, 5 a pattern that is
    # not closed, 8 a query off the pattern.
    tree = count(3, 1) + count(2, 1) + count(1, 1) + count(2, 1)
    tree += flag(False) + count(2, 2) + flag(True)   # supernode 1, parent 2
    tree += flag(False) + count(2, 1) + flag(True)   # supernode 0, parent 2
    values = b"".join(moderate(x) for x in [16, 1, -2, 0.5, 20, 1, -1,
                                            12, 2, -1, 24, 1, 18])
    queries = count(4, 1) + bytes([0, 0, 5, 1, 9, 0, 12, 0])
    for name, corruption in [("sound", 17), ("bad_diagonal", 1), ("not_closed", 5),
                             ("off_pattern", 8)]:
        write("selected_inverse", name, tree + values + queries + bytes([corruption, 1, 0]))


if __name__ == "__main__":
    for make in (gev_loglik, maxstable_loglik, correlation, kriging, margins, quantile, trend,
                 geometry, mahalanobis,
                 variogram, neighbours, selected_inverse):
        make()
