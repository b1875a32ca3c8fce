# The scales the latent fit's outer search gives nlminb: the roots of the
# marginal's curvatures at the start where every direction is curved, and
# 1 throughout where some direction is nearly flat or cannot be taken.
kb <- asNamespace("kestrelbanner")

# Gradients of sum(c (w - 1)^2) / 2, whose forward differences are exact
# up to rounding; NaN where the marginal cannot be taken at a moved point,
# as latentMaximise's gradient is there.
curvatures <- c(1e6, 100, 4, 2.25)
linear <- function(c) function(w) c * (w - 1)
origin <- c(0.1, -3, 20, 2)
infeasibleWhen <- function(moved) function(w) {
    if (moved(w)) return(rep(NaN, length(w)))
    curvatures * (w - 1)
}
cases <- list(
    list(name = "curved throughout", gradient = linear(curvatures),
         scale = c(1000, 10, 2, 1.5)),
    list(name = "negative curvatures", gradient = linear(-curvatures),
         scale = c(1000, 10, 2, 1.5)),
    list(name = "one direction nearly flat", gradient = linear(c(1e6, 100, 4, 0.25)),
         scale = c(1, 1, 1, 1)),
    list(name = "one direction flat", gradient = linear(c(1e6, 0, 4, 2.25)),
         scale = c(1, 1, 1, 1)),
    list(name = "second coordinate infeasible",
         gradient = infeasibleWhen(function(w) w[[2]] != origin[[2]]),
         scale = c(1, 1, 1, 1)))
for (case in cases)
    expect_equal(kb$latentSearchScale(case$gradient, origin), case$scale,
                 tolerance = 1e-9, info = case$name)
