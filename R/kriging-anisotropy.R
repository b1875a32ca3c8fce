# Geometric anisotropy in the plane, in gstat's convention
# (vgm(..., anis = c(angle, ratio))): the range is `range` along the
# direction `angle` (degrees clockwise from north, the y axis) and
# `ratio * range` across it, 0 < ratio <= 1. It is the isotropic model on
# the coordinates
#   u = x sin(angle) + y cos(angle)            (along the major axis)
#   v = (x cos(angle) - y sin(angle)) / ratio  (across it, stretched),
# so that the library's isotropic distances on (u, v) are the anisotropic
# distances, and kriging stays exact.

# NULL (isotropic) or a checked c(angle, ratio) for coordinates in nDims
# dimensions.
anisotropySetting <- function(anisotropy, nDims, name = "anisotropy") {
    if (is.null(anisotropy)) return(NULL)
    if (!is.numeric(anisotropy) || length(anisotropy) != 2L ||
        !all(is.finite(anisotropy)))
        kbStop("'", name, "' must be NULL or c(angle, ratio): the major ",
               "axis's direction in degrees clockwise from north, and the ",
               "ratio of the minor range to the major one")
    if (anisotropy[[2L]] <= 0 || anisotropy[[2L]] > 1)
        kbStop("'", name, "' ratio (its second element) must lie in (0, 1]: ",
               "the minor range over the major one")
    if (nDims != 2L)
        kbStop("'", name, "' is for coordinates in 2 dimensions; 'coords' ",
               "has ", nDims)
    c(angle = as.double(anisotropy[[1L]]), ratio = as.double(anisotropy[[2L]]))
}

# The coordinates (rows of a 2-column matrix) on which the isotropic model
# gives the anisotropic one; NULL anisotropy leaves them as they are.
anisotropicCoordinates <- function(coords, anisotropy) {
    if (is.null(anisotropy)) return(coords)
    angle <- anisotropy[[1L]] * pi / 180
    sine <- sin(angle)
    cosine <- cos(angle)
    x <- coords[, 1L]
    y <- coords[, 2L]
    along <- x * sine + y * cosine
    across <- (x * cosine - y * sine) / anisotropy[[2L]]
    mapped <- cbind(along, across)
    dimnames(mapped) <- list(rownames(coords), NULL)
    mapped
}

# An estimated (angle, ratio) in the convention: a ratio above 1 means the
# longer range lies across `angle`, so the axes swap; the angle is reduced
# to [0, 180), where each direction has one angle.
normalAnisotropy <- function(angle, ratio, range) {
    if (ratio > 1) {
        range <- range * ratio
        ratio <- 1 / ratio
        angle <- angle + 90
    }
    list(angle = angle %% 180, ratio = ratio, range = range)
}
