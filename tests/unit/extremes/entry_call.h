// Calling the extremes layer's .Call entries as R calls them: the built
// kbextremes.so is loaded into the embedded R with dyn.load (its init
// registers the entries, and its run path finds the library this test
// links, one copy), and an entry is found by its registered name. An R
// error raised by an entry (Rf_error longjmps) is caught and returned as its
// message, so a test can check that a bad argument is refused, not read.
// The including test is compiled with KBX_OBJECT_PATH, the object's path.
#ifndef KESTRELBANNER_TESTS_EXTREMES_ENTRY_CALL_H
#define KESTRELBANNER_TESTS_EXTREMES_ENTRY_CALL_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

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

// The most arguments an entry of the layer takes.
constexpr int kMaxEntryArgs = 16;

namespace detail {

template <std::size_t>
using Sexp = SEXP;

// Calls f as an entry of sizeof...(I) arguments, args[0], args[1], ...
template <std::size_t... I>
SEXP invokeAs(DL_FUNC f, const SEXP *args, std::index_sequence<I...>) {
  using Entry = SEXP (*)(Sexp<I>...);
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(f))(args[I]...);
}

template <std::size_t N>
SEXP invoke(DL_FUNC f, const SEXP *args) {
  return invokeAs(f, args, std::make_index_sequence<N>());
}

using Invoker = SEXP (*)(DL_FUNC, const SEXP *);

template <std::size_t... N>
constexpr std::array<Invoker, sizeof...(N)> invokersOf(std::index_sequence<N...>) {
  return {&invoke<N>...};
}

// kInvokers[n] calls an entry of n arguments.
inline constexpr auto kInvokers = invokersOf(std::make_index_sequence<kMaxEntryArgs + 1>());

struct Call {
  const char *name;
  const SEXP *args;
  int nArgs;
};

// The entry's lookup and call, run under R's error handler: it owns no C++
// memory, as an error longjmps out of it.
inline SEXP run(void *data) {
  const Call *c = static_cast<const Call *>(data);
  DL_FUNC f = entry(c->name);
  if (c->nArgs < 0 || c->nArgs > kMaxEntryArgs)
    Rf_error("no entry takes %d arguments", c->nArgs);
  return kInvokers[static_cast<std::size_t>(c->nArgs)](f, c->args);
}

}  // namespace detail

// Calls the registered entry `name` with args[0], ..., args[nArgs - 1], as
// .Call does, and returns its value or the message of the R error it raised.
inline CallResult callEntry(const char *name, const SEXP *args, int nArgs) {
  detail::Call request{name, args, nArgs};
  static std::string message;
  message.clear();
  SEXP value = R_tryCatchError(
      detail::run, &request,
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

// The same with the arguments written out: callEntry("gevQuantiles", prob,
// loc, scale, shape).
template <typename... Args,
          typename = std::enable_if_t<(std::is_same_v<Args, SEXP> && ...)>>
CallResult callEntry(const char *name, Args... args) {
  const SEXP list[] = {args..., R_NilValue};  // never empty
  return callEntry(name, list, static_cast<int>(sizeof...(Args)));
}

}  // namespace kbxtest

#endif
