// Building blocks of the component's objects: the library's object and lock counts, strings handed
// to callers, reference counting with query, and name-to-identifier method tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "hostscope/object_model.h"

namespace hostscope {

namespace module {
// Objects of every kind, factories included, since each one keeps the library's code in use.
void objectCreated();
void objectDestroyed();
long liveObjects();
long locks();
void lock();
// False when no lock is held, so that an unbalanced unlock cannot cancel another client's lock.
bool unlock();
}  // namespace module

// A copy that the caller frees with freeString (HostscopeFreeString outside the library).
char* newString(std::string_view text);
void freeString(char* text);

// Copies `text` to *out for a caller.
Result copyOut(std::string_view text, char** out);

// Reference counting and query for class `Derived`, which implements `Interface` (the most
// derived one) and answers for `Interface` and each of `Bases`. Starts with one reference.
template <class Derived, class Interface, class... Bases>
class Object : public Interface {
  public:
    Result query(const Guid& iid, void** object) override {
        if (!object) return kInvalidArgument;
        *object = find(iid);
        if (!*object) return kNoInterface;
        addReference();
        return kOk;
    }
    std::uint32_t addReference() override { return ++references_; }
    std::uint32_t release() override {
        const std::uint32_t left = --references_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

  protected:
    Object() { module::objectCreated(); }
    ~Object() { module::objectDestroyed(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

  private:
    void* find(const Guid& iid) {
        Derived* self = static_cast<Derived*>(this);
        void* found = nullptr;
        const auto match = [&](const Guid& id, void* as) {
            if (!found && iid == id) found = as;
        };
        match(Interface::kId, static_cast<Interface*>(self));
        (match(Bases::kId, static_cast<Bases*>(self)), ...);
        return found;
    }

    std::atomic<std::uint32_t> references_{1};
};

// One entry of a class's late-bound methods; its identifier is its position plus one.
template <class T>
struct Method {
    const char* name;
    Result (*call)(T& self, Variant& result);
};

inline void store(Variant& to, char* text) {
    to.type = VariantType::String;
    to.string = text;
}
inline void store(Variant& to, std::int32_t value) {
    to.type = VariantType::Integer;
    to.integer = value;
}
inline void store(Variant& to, std::uint8_t value) {
    to.type = VariantType::UnsignedByte;
    to.unsignedByte = value;
}

// Calls a method of the early-bound interface that returns its value through a pointer.
template <class T, class Value, Result (T::*get)(Value*)>
Result callGetter(T& self, Variant& result) {
    Value value{};
    const Result outcome = (self.*get)(&value);
    if (outcome == kOk) store(result, value);
    return outcome;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b);

template <class T, std::size_t N>
Result idOfNameIn(const Method<T> (&methods)[N], const char* name, DispatchId* id) {
    if (!name || !id) return kInvalidArgument;
    for (std::size_t i = 0; i < N; ++i) {
        if (sameNameIgnoringCase(methods[i].name, name)) {
            *id = static_cast<DispatchId>(i + 1);
            return kOk;
        }
    }
    return kUnknownName;
}

template <class T, std::size_t N>
Result invokeIn(const Method<T> (&methods)[N], T& self, DispatchId id, std::uint32_t argumentCount,
                Variant* result) {
    if (id < 1 || static_cast<std::size_t>(id) > N) return kUnknownMember;
    if (argumentCount != 0) return kBadArgumentCount;  // no method takes arguments
    Variant value;
    const Result outcome = methods[id - 1].call(self, value);
    if (result) {
        *result = value;
    } else if (value.type == VariantType::String) {
        freeString(value.string);
    }
    return outcome;
}

}  // namespace hostscope
