# The package's table of model names and codes is the library's: the
# KB_MODEL_* constants of the public header that the package installs, each
# named as the routine it selects (KB_MODEL_POWER_EXP for powerExp).
header <- system.file("include", "kestrelbanner.h", package = "kestrelbanner")
expect_true(nzchar(header), info = "the package installs include/kestrelbanner.h")
if (!nzchar(header)) exit_file("no installed header to compare with")
text <- readLines(header)

constants <- regmatches(text, regexec("^\\s*KB_MODEL_([A-Z_]+)\\s*=\\s*([0-9]+)", text))
constants <- Filter(length, constants)
routineName <- function(upper) {
    words <- tolower(strsplit(upper, "_", fixed = TRUE)[[1]])
    paste0(words[1], paste0(toupper(substring(words[-1], 1, 1)), substring(words[-1], 2),
                            collapse = ""))
}
headerCodes <- setNames(as.integer(vapply(constants, `[`, "", 3)),
                        vapply(vapply(constants, `[`, "", 2), routineName, ""))

byName <- function(codes) codes[order(names(codes))]
expect_identical(byName(kestrelbanner:::kbModelCodes), byName(headerCodes))

# Each name is a routine that the header declares.
for (name in names(headerCodes)) {
    expect_true(any(grepl(paste0("\\b", name, "\\("), text)), info = name)
}
