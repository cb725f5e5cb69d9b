// Events as the class library has them: a bound method (an object and a member function)
// that can be called, tested for "assigned" and compared. Two delegates are equal when they
// name the same code (the same member function, free function or lambda instance), whatever
// object they are bound to: the comparison the class library makes between method pointers.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <typeinfo>
#include <utility>

namespace pw::vcl {

// The identity of a delegate's code: the type of the callable and its bytes.
class TCodeId {
public:
    TCodeId() = default;
    template <typename P>
    static TCodeId Of(const P& pointer) {
        static_assert(sizeof(P) <= kMaxBytes, "pointer too large for a code id");
        TCodeId id;
        id.FType = &typeid(P);
        std::memcpy(id.FBytes.data(), &pointer, sizeof(P));
        return id;
    }
    // A code id that equals only its copies.
    static TCodeId Unique() {
        static std::atomic<uint64_t> serial{0};
        return Of(++serial);
    }
    bool IsEmpty() const { return FType == nullptr; }
    friend bool operator==(const TCodeId& a, const TCodeId& b) {
        if (a.FType == nullptr || b.FType == nullptr)
            return a.FType == b.FType;
        return *a.FType == *b.FType && a.FBytes == b.FBytes;
    }

private:
    static constexpr size_t kMaxBytes = 2 * sizeof(void*);
    const std::type_info* FType = nullptr;
    std::array<unsigned char, kMaxBytes> FBytes{};
};

template <typename Sig>
class TDelegate;

template <typename R, typename... Args>
class TDelegate<R(Args...)> {
public:
    TDelegate() = default;
    TDelegate(std::nullptr_t) {}
    // A method of object.
    template <typename C, typename M>
    TDelegate(C* object, R (M::*method)(Args...))
        : FCall([object, method](Args... args) -> R {
              return (object->*method)(std::forward<Args>(args)...);
          }),
          FObject(object), FCode(TCodeId::Of(method)) {}
    template <typename C, typename M>
    TDelegate(const C* object, R (M::*method)(Args...) const)
        : FCall([object, method](Args... args) -> R {
              return (object->*method)(std::forward<Args>(args)...);
          }),
          FObject(object), FCode(TCodeId::Of(method)) {}
    // A free function.
    static TDelegate Function(R (*function)(Args...)) {
        TDelegate d;
        if (function == nullptr)
            return d;
        d.FCall = function;
        d.FCode = TCodeId::Of(function);
        return d;
    }
    // Any callable; the delegate equals only its own copies.
    template <typename F>
    static TDelegate Lambda(F callable) {
        TDelegate d;
        d.FCall = std::move(callable);
        d.FCode = TCodeId::Unique();
        return d;
    }

    bool IsAssigned() const { return static_cast<bool>(FCall); }
    explicit operator bool() const { return IsAssigned(); }
    // The bound object; null for a free function or a lambda.
    const void* Object() const { return FObject; }
    const TCodeId& Code() const { return FCode; }

    // Calls the code; calling an empty delegate is a broken invariant (callers test first).
    R operator()(Args... args) const { return FCall(std::forward<Args>(args)...); }

    friend bool operator==(const TDelegate& a, const TDelegate& b) { return a.FCode == b.FCode; }

private:
    std::function<R(Args...)> FCall;
    const void* FObject = nullptr;
    TCodeId FCode;
};

} // namespace pw::vcl
