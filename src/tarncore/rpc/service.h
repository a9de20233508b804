// Method registration: a service lists its methods in a table, and each
// method is an ordinary typed member function.
//
//   class PublicTestService {
//    public:
//     static void RpcMethods(rpc::MethodTable<PublicTestService>& t) {
//       t.Method("Echo", &PublicTestService::Echo)
//        .Method("Ticks", &PublicTestService::Ticks);   // a subscription
//     }
//     support::Result<std::string> Echo(std::string s, std::optional<int> n);
//     support::Result<rpc::Subscription> Ticks(const rpc::Context& ctx, int count);
//   };
//   server.RegisterName("test", rpc::MakeReceiver(std::make_shared<PublicTestService>()));
//
// Names: the declared name begins with an upper-case letter ("Echo"); the
// JSON-RPC name lowers it ("echo", reached as test_echo). Names that do not
// begin with an upper-case letter are not exported and are skipped.
//
// Parameters: an optional first `const Context&`, then the JSON parameters,
// each a type with FromJson (support/json_codec.h). A std::optional
// parameter may be left out at the end of the list (it is then empty).
//
// Results: void, support::Error, a value, or support::Result<value>; an
// error is answered with code -32000 and its text. A method taking a
// Context and returning support::Result<Subscription> is a subscription,
// reached as <namespace>_subscribe with its name as first parameter.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "support/go_format.h"
#include "support/json_codec.h"
#include "support/result.h"
#include "tarncore/rpc/errors.h"
#include "tarncore/rpc/subscription.h"
#include "tarncore/rpc/types.h"

namespace tarncore::rpc {

// Decoded arguments of one call, owned by the request that carries them.
class Args {
 public:
  virtual ~Args() = default;
};

// What a call produced besides its result, which the call writes straight
// into the answer being built.
struct CallOutcome {
  support::Error err;                        // the method's error result
  std::optional<Subscription> subscription;  // set by subscription methods
};

// A registered method, type-erased. Thread-safe: calls may run concurrently.
class Callback {
 public:
  Callback(std::string name, size_t num_params, bool is_subscribe)
      : name_(std::move(name)), num_params_(num_params), is_subscribe_(is_subscribe) {}
  virtual ~Callback() = default;

  // The declared name ("GetBalance").
  const std::string& name() const { return name_; }
  // The number of JSON parameters.
  size_t num_params() const { return num_params_; }
  bool is_subscribe() const { return is_subscribe_; }

  // Decodes the JSON parameters from params (which must be an array). The
  // first `skip` elements are not parameters (a subscription's name) but
  // count in the indexes of error texts. Errors are invalid-params errors.
  virtual support::Result<std::unique_ptr<Args>> Decode(const support::JsonValue& params, size_t skip) const = 0;

  // Calls the method and appends the JSON text of its result to out, so a
  // large result is written once, where it is sent from. out is left as it
  // was when the method fails or starts a subscription. args is null only
  // when num_params() is 0.
  virtual CallOutcome Call(const Context& ctx, Args* args, std::string& out) const = 0;

 private:
  std::string name_;
  size_t num_params_;
  bool is_subscribe_;
};

// The callable side of one registered receiver.
struct Receiver {
  std::string type_name;  // as "%T" prints it, e.g. "*rpc.PublicTestService"
  std::map<std::string, std::shared_ptr<const Callback>, std::less<>> callbacks;
  std::map<std::string, std::shared_ptr<const Callback>, std::less<>> subscriptions;
};

// "*pkg.Type" from a C++ type, as Go's %T prints it: the innermost
// namespace and the class name.
inline std::string TypeNameOf(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string full = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  std::string name = full, pkg;
  if (auto pos = full.rfind("::"); pos != std::string::npos) {
    name = full.substr(pos + 2);
    std::string outer = full.substr(0, pos);
    if (auto p2 = outer.rfind("::"); p2 != std::string::npos) outer = outer.substr(p2 + 2);
    pkg = outer;
  }
  return pkg.empty() ? "*" + name : "*" + pkg + "." + name;
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class V>
struct IsResult<support::Result<V>> : std::true_type {};

template <class T>
struct ResultTraits {  // a plain value
  static constexpr bool kSubscribe = false;
};
template <class V>
struct ResultTraits<support::Result<V>> {
  static constexpr bool kSubscribe = std::is_same_v<V, Subscription>;
};

template <class... P>
struct ParamSplit {  // no parameters at all
  static constexpr bool kHasCtx = false;
  using Json = std::tuple<>;
};
template <class First, class... Rest>
struct ParamSplit<First, Rest...> {
  static constexpr bool kHasCtx = std::is_same_v<std::remove_cvref_t<First>, Context>;
  using Json = std::conditional_t<kHasCtx, std::tuple<std::remove_cvref_t<Rest>...>,
                                  std::tuple<std::remove_cvref_t<First>, std::remove_cvref_t<Rest>...>>;
};

template <class Tuple>
class TupleArgs final : public Args {
 public:
  Tuple values;
};

template <class T>
void EncodeValue(std::string& out, const T& v) {
  support::JsonWriter w(out);
  WriteResult(w, v);
}

template <class R>
CallOutcome MakeOutcome(R&& r, std::string& json) {
  using D = std::remove_cvref_t<R>;
  CallOutcome out;
  if constexpr (std::is_same_v<D, support::Error>) {
    out.err = std::forward<R>(r);
    if (!out.err) json.append("null");
  } else if constexpr (std::is_same_v<D, support::Result<void>>) {
    if (r) {
      json.append("null");
    } else {
      out.err = r.error();
    }
  } else if constexpr (std::is_same_v<D, support::Result<Subscription>>) {
    if (r) {
      out.subscription.emplace(std::move(*r));
    } else {
      out.err = r.error();
    }
  } else if constexpr (IsResult<D>::value) {
    if (r) {
      EncodeValue(json, *r);
    } else {
      out.err = r.error();
    }
  } else {
    EncodeValue(json, r);
  }
  return out;
}

// The method's parameters are decoded into a tuple of their value types.
template <class Tuple, size_t I>
support::Error DecodeElement(const support::JsonValue& params, size_t skip, Tuple& t) {
  using support::FromJson;
  const size_t index = skip + I;
  if (support::Error err = FromJson(params[index], std::get<I>(t))) {
    return NewRpcError(kInvalidParamsCode, support::GoFormat("invalid argument %d: %v", index, err));
  }
  return {};
}

template <class Tuple, size_t... I>
support::Error DecodeTuple(const support::JsonValue& params, size_t skip, Tuple& t, std::index_sequence<I...>) {
  constexpr size_t kN = sizeof...(I);
  const size_t given = params.size() > skip ? params.size() - skip : 0;
  support::Error err;
  // Elements in order; the first failure wins.
  ((err = (err || I >= given) ? err : DecodeElement<Tuple, I>(params, skip, t)), ...);
  if (err) return err;
  if (given > kN) {
    return NewRpcError(kInvalidParamsCode, support::GoFormat("too many arguments, want at most %d", kN + skip));
  }
  // Missing trailing parameters may only be optional.
  constexpr bool kOptional[] = {IsOptional<std::tuple_element_t<I, Tuple>>::value..., true};
  for (size_t i = given; i < kN; ++i) {
    if (!kOptional[i]) {
      return NewRpcError(kInvalidParamsCode,
                         support::GoFormat("missing value for required argument %d", i + skip));
    }
  }
  return {};
}

template <class Fn, class R, bool kHasCtx, class Tuple>
class MethodCallback final : public Callback {
 public:
  MethodCallback(std::string name, Fn fn)
      : Callback(std::move(name), std::tuple_size_v<Tuple>, ResultTraits<R>::kSubscribe), fn_(std::move(fn)) {}

  support::Result<std::unique_ptr<Args>> Decode(const support::JsonValue& params, size_t skip) const override {
    auto args = std::make_unique<TupleArgs<Tuple>>();
    if (!params.is_array()) return support::Fail(NewRpcError(kInvalidParamsCode, "non-array args"));
    if (support::Error err =
            DecodeTuple(params, skip, args->values, std::make_index_sequence<std::tuple_size_v<Tuple>>())) {
      return support::Fail(err);
    }
    return std::unique_ptr<Args>(std::move(args));
  }

  CallOutcome Call(const Context& ctx, Args* args, std::string& out) const override {
    Tuple empty{};
    Tuple& values = args ? static_cast<TupleArgs<Tuple>*>(args)->values : empty;
    return std::apply(
        [&](auto&... v) {
          if constexpr (std::is_void_v<R>) {
            if constexpr (kHasCtx) fn_(ctx, std::move(v)...); else fn_(std::move(v)...);
            out.append("null");
            return CallOutcome{};
          } else {
            if constexpr (kHasCtx) return MakeOutcome(fn_(ctx, std::move(v)...), out); else return MakeOutcome(fn_(std::move(v)...), out);
          }
        },
        values);
  }

 private:
  Fn fn_;
};

template <class T>
std::string TypeName() {
  return TypeNameOf(typeid(T));
}

}  // namespace detail

template <class T>
class MethodTable {
 public:
  explicit MethodTable(std::shared_ptr<T> receiver) : receiver_(std::move(receiver)) {
    table_.type_name = detail::TypeName<T>();
  }

  template <class R, class... P>
  MethodTable& Method(std::string_view name, R (T::*fn)(P...)) {
    return Add<R, P...>(name, [r = receiver_, fn](P... p) -> R { return ((*r).*fn)(std::forward<P>(p)...); });
  }
  template <class R, class... P>
  MethodTable& Method(std::string_view name, R (T::*fn)(P...) const) {
    return Add<R, P...>(name, [r = receiver_, fn](P... p) -> R { return ((*r).*fn)(std::forward<P>(p)...); });
  }

  Receiver Take() { return std::move(table_); }

 private:
  template <class R, class... P, class Fn>
  MethodTable& Add(std::string_view name, Fn fn) {
    if (name.empty() || name.front() < 'A' || name.front() > 'Z') return *this;  // not exported
    using Split = detail::ParamSplit<P...>;
    using Tuple = typename Split::Json;
    static_assert(!detail::ResultTraits<R>::kSubscribe || Split::kHasCtx,
                  "a subscription method takes a const Context& first");
    std::string json_name(1, static_cast<char>(name.front() - 'A' + 'a'));
    json_name.append(name.substr(1));
    auto cb = std::make_shared<detail::MethodCallback<Fn, R, Split::kHasCtx, Tuple>>(std::string(name), std::move(fn));
    (cb->is_subscribe() ? table_.subscriptions : table_.callbacks)[std::move(json_name)] = std::move(cb);
    return *this;
  }

  std::shared_ptr<T> receiver_;
  Receiver table_;
};

// The receiver of obj, with the methods its table lists: T::RpcMethods, or
// the given function.
template <class T>
std::shared_ptr<const Receiver> MakeReceiver(std::shared_ptr<T> obj,
                                             const std::function<void(MethodTable<T>&)>& methods) {
  MethodTable<T> table(std::move(obj));
  methods(table);
  return std::make_shared<const Receiver>(table.Take());
}

template <class T>
std::shared_ptr<const Receiver> MakeReceiver(std::shared_ptr<T> obj) {
  return MakeReceiver<T>(std::move(obj), [](MethodTable<T>& t) { T::RpcMethods(t); });
}

}  // namespace tarncore::rpc
