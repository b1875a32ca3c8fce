// Calling the extremes layer's .Call entries as R calls them: the built
// kbextremes.so is loaded into the embedded R with dyn.load (its init
// registers the entries, and its run path finds the library this test
// links, one copy), and an entry is found by its registered name. An R
// error raised by an entry (Rf_error longjmps) is caught and returned as its
// message, so a test can check that a bad argument is refused, not read.
// The including test is compiled with KBX_OBJECT_PATH, the object's path.
#ifndef KESTRELBANNER_TESTS_EXTREMES_ENTRY_CALL_H
#define KESTRELBANNER_TESTS_EXTREMES_ENTRY_CALL_H

#include <initializer_list>
#include <string>

#include "extremes/r_call.h"

namespace kbxtest {

// The registered entry `name`, loading the object on first use; aborts the
// test when it is not registered.
inline DL_FUNC entry(const char *name) {
  static bool loaded = false;
  if (!loaded) {
    SEXP call = PROTECT(Rf_lang2(Rf_install("dyn.load"), Rf_mkString(KBX_OBJECT_PATH)));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
    loaded = true;
  }
  DL_FUNC f = R_FindSymbol(name, "kbextremes", nullptr);
  if (f == nullptr) Rf_error("the extremes layer registers no entry '%s'", name);
  return f;
}

// The entry `name` as a function of its arguments' count.
template <typename Function>
Function entryAs(const char *name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry(name)));
}

// A double vector, unprotected: protect it or use it at once.
inline SEXP doubles(std::initializer_list<double> values) {
  SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size()));
  R_xlen_t i = 0;
  for (double v : values) REAL(x)[i++] = v;
  return x;
}

struct CallResult {
  SEXP value;         // R_NilValue after an error
  std::string error;  // empty when the call returned
};

// Runs body under R's error handler. body must own no C++ memory itself:
// an error longjmps out of it.
inline CallResult callEntry(SEXP (*body)(void *), void *data) {
  static std::string message;
  message.clear();
  SEXP value = R_tryCatchError(
      body, data,
      [](SEXP condition, void *) -> SEXP {
        SEXP call = PROTECT(Rf_lang2(Rf_install("conditionMessage"), condition));
        SEXP text = PROTECT(Rf_eval(call, R_GlobalEnv));
        message = CHAR(STRING_ELT(text, 0));
        UNPROTECT(2);
        return R_NilValue;
      },
      nullptr);
  return {message.empty() ? value : R_NilValue, message};
}

}  // namespace kbxtest

#endif
