// The binary contract between Hostscope components and their clients: identifiers, result codes,
// the value type of late-bound calls, the three base interfaces and the library entry points.
//
// Interfaces are abstract structs without data and without virtual destructors, so that an
// interface pointer is a pointer to a plain table of functions. Objects are owned through
// reference counts: query() and addReference() add one, release() drops one and the last
// release destroys the object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hostscope {

// A 128-bit identifier of a class, an interface or a type library.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string toString(const Guid& guid);
// Accepts that form with or without braces, in either case.
bool parseGuid(std::string_view text, Guid& guid);

// 0 and 1 are success (1 answers "no"), negative values are failures.
using Result = std::int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;
inline constexpr Result kNoInterface = -1;
inline constexpr Result kInvalidArgument = -2;
inline constexpr Result kOutOfMemory = -3;
inline constexpr Result kNoAggregation = -4;
inline constexpr Result kClassNotAvailable = -5;
inline constexpr Result kUnknownName = -6;
inline constexpr Result kUnknownMember = -7;
inline constexpr Result kBadArgumentCount = -8;
inline constexpr Result kOverflow = -9;
inline constexpr Result kUnavailable = -10;
inline constexpr Result kRegistryFailed = -11;
inline constexpr Result kLibraryPathUnknown = -12;
// Registry failures whose cause the user can act on; other causes give kRegistryFailed.
inline constexpr Result kRegistryAccessDenied = -13;  // no permission on the registry folder
inline constexpr Result kRegistryReadOnly = -14;      // the folder is on a read-only file system
inline constexpr Result kRegistryNoSpace = -15;       // the disk, a quota or a size limit is full

constexpr bool succeeded(Result result) {
    return result >= 0;
}
// "overflow", "no such interface", ...
const char* describeResult(Result result);

// The value of a late-bound call. A String value is a copy that the receiver owns and frees with
// the HostscopeFreeString of the library that made it.
enum class VariantType : std::uint16_t { Empty = 0, Integer = 1, UnsignedByte = 2, String = 3 };

struct Variant {
    VariantType type = VariantType::Empty;
    union {
        std::int32_t integer = 0;
        std::uint8_t unsignedByte;
        char* string;
    };
};

struct Unknown {
    static constexpr Guid kId{
        0x622A8F6E, 0xCB65, 0x44EC, {0x8C, 0xC0, 0xF7, 0xE8, 0x4C, 0x6E, 0xD7, 0x4B}};
    // On success *object is the interface `iid` of this object, with one reference added.
    virtual Result query(const Guid& iid, void** object) = 0;
    // Both return the new count.
    virtual std::uint32_t addReference() = 0;
    virtual std::uint32_t release() = 0;

  protected:
    ~Unknown() = default;
};

struct ClassFactory : Unknown {
    static constexpr Guid kId{
        0x6A058562, 0x5BFB, 0x4A51, {0x9E, 0x41, 0x84, 0x3D, 0x2F, 0x9A, 0xB9, 0x06}};
    // `outer` must be null: objects cannot be aggregated.
    virtual Result createInstance(Unknown* outer, const Guid& iid, void** object) = 0;
    // A lock keeps the library loaded while the client holds no object.
    virtual Result lockServer(bool lock) = 0;

  protected:
    ~ClassFactory() = default;
};

using DispatchId = std::int32_t;

// Late binding: methods are called by name through identifiers.
struct Dispatch : Unknown {
    static constexpr Guid kId{
        0xE221CED0, 0xB76A, 0x4FEE, {0xB7, 0x5D, 0x10, 0xDF, 0x4C, 0x3E, 0x2B, 0x08}};
    // Names match without regard to ASCII case.
    virtual Result idOfName(const char* name, DispatchId* id) = 0;
    // `result` may be null when the caller does not want the value.
    virtual Result invoke(DispatchId id, const Variant* arguments, std::uint32_t argumentCount,
                          Variant* result) = 0;

  protected:
    ~Dispatch() = default;
};

// Owns one reference; adopts the reference it is given.
template <class T>
class Ref {
  public:
    Ref() = default;
    explicit Ref(T* adopted) : object_(adopted) {}
    Ref(const Ref& other) : object_(other.object_) {
        if (object_) object_->addReference();
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (object_) std::exchange(object_, nullptr)->release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// Asks `from` for interface T.
template <class T>
Result queryInterface(Unknown* from, Ref<T>& to) {
    void* raw = nullptr;
    const Result result = from->query(T::kId, &raw);
    to = Ref<T>(static_cast<T*>(raw));
    return result;
}

// Entry points of a component library, resolved by name.
using RegisterServerFunction = Result (*)();
using UnregisterServerFunction = Result (*)();
using GetClassObjectFunction = Result (*)(const Guid* clsid, const Guid* iid, void** object);
using CanUnloadNowFunction = Result (*)();
using FreeStringFunction = void (*)(char* text);

}  // namespace hostscope

extern "C" {
// Writes the registry entries of the library's classes; kRegistryAccessDenied,
// kRegistryReadOnly, kRegistryNoSpace or else kRegistryFailed when a file cannot be written,
// kLibraryPathUnknown when the library cannot find its own absolute path.
hostscope::Result DllRegisterServer();
// Removes those entries of the library's classes that name this library; kFalse when there was
// none. As root, a registry folder that is not root's gives kRegistryAccessDenied.
hostscope::Result DllUnregisterServer();
// The class factory of class `clsid`, as interface `iid`.
hostscope::Result DllGetClassObject(const hostscope::Guid* clsid, const hostscope::Guid* iid,
                                    void** object);
// kOk when no object of the library is alive and no factory lock is held, kFalse otherwise.
hostscope::Result DllCanUnloadNow();
// Frees a string that the library returned; null is ignored.
void HostscopeFreeString(char* text);
}
