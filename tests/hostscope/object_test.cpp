/*
 * Checks what the OS and CPU objects have in common: calls by name and number through Dispatch,
 * reference counting through several interfaces, and creation by a Factory. A call by name takes
 * two steps, idOfName to get a number and invoke to run the method with it. Objects and locks are
 * counted for the whole module, so the tests note the count first and compare differences. Strings
 * that come back in a Variant belong to the caller.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "class_factory.h"
#include "cpu_class.h"
#include "os_class.h"

namespace hostscope {
namespace {

VersionQuery version42() {
    return [](VersionRecord& out) {
        out = {4, 2, 1381, 2, "SP6"};
        return true;
    };
}

class FixedSource final : public UsageSource {
  public:
    // Gives the same reading however often it is asked, so a test can invoke the method without
    // queueing anything.
    explicit FixedSource(std::int32_t reading) : reading_(reading) {}
    void start() override {}
    std::optional<std::int32_t> read() override { return reading_; }

  private:
    std::int32_t reading_;
};

TEST(HostscopeDispatchTest, NamesMapToIdentifiersInDeclaredOrder) {
    Ref<OS> os(new OS(version42()));
    Ref<CPU> cpu(new CPU(std::make_unique<FixedSource>(5)));
    // Numbers start at 1 within each class, so 1 means OSCSDVersion for one object and
    // CPUGetCPUUsageAverage for the other. Clients may keep these numbers, so reordering the
    // methods would break them. Case is ignored: osstringVALUE finds 6 as well.
    const struct {
        Dispatch* object;
        const char* name;
        DispatchId id;
    } cases[] = {
        {os.get(), "OSCSDVersion", 1},    {os.get(), "OSPlatformID", 2},
        {os.get(), "OSBuildNumber", 3},   {os.get(), "OSMinorRev", 4},
        {os.get(), "OSMajorRev", 5},      {os.get(), "OSStringValue", 6},
        {os.get(), "osstringVALUE", 6},   {cpu.get(), "CPUGetCPUUsageAverage", 1},
        {cpu.get(), "CPUGetCPUUsage", 2},
    };
    for (const auto& c : cases) {
        // Reset for each name, since 0 is not a valid number and a lookup that fails to write it
        // cannot pass on the value left by the previous case.
        DispatchId id = 0;
        EXPECT_EQ(c.object->idOfName(c.name, &id), kOk) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
    DispatchId id = 0;
    EXPECT_EQ(os->idOfName("CPUGetCPUUsage", &id), kUnknownName);
    EXPECT_EQ(cpu->idOfName("CPUGetCPUUsag", &id), kUnknownName);
    EXPECT_EQ(os->idOfName(nullptr, &id), kInvalidArgument);
}

TEST(HostscopeDispatchTest, InvokeReturnsTheMethodsValue) {
    Ref<OS> os(new OS(version42()));
    Variant value;
    ASSERT_EQ(os->invoke(5, nullptr, 0, &value), kOk);
    ASSERT_EQ(value.type, VariantType::String);
    EXPECT_STREQ(value.string, " 4");
    // Has to happen before value is used again, because the next invoke overwrites the pointer and
    // the string would leak.
    freeString(value.string);
    ASSERT_EQ(os->invoke(1, nullptr, 0, &value), kOk);
    EXPECT_STREQ(value.string, "SP6");
    freeString(value.string);
    EXPECT_EQ(os->invoke(6, nullptr, 0, nullptr), kOk);  // the string is freed for the caller

    Ref<CPU> cpu(new CPU(std::make_unique<FixedSource>(9)));
    ASSERT_EQ(cpu->invoke(2, nullptr, 0, &value), kOk);
    EXPECT_EQ(value.type, VariantType::Integer);
    EXPECT_EQ(value.integer, 9);
    ASSERT_EQ(cpu->invoke(1, nullptr, 0, &value), kOk);
    EXPECT_EQ(value.type, VariantType::UnsignedByte);
    // The call above took one sample, and the average stays 0 until four have been taken.
    EXPECT_EQ(value.unsignedByte, 0);
}

TEST(HostscopeDispatchTest, InvokeRefusesBadCalls) {
    Ref<OS> os(new OS(version42()));
    Variant argument;
    Variant value;
    // 0 and 7 lie just outside the six numbers of OS, so both ends of the range are checked.
    EXPECT_EQ(os->invoke(0, nullptr, 0, &value), kUnknownMember);
    EXPECT_EQ(os->invoke(7, nullptr, 0, &value), kUnknownMember);
    EXPECT_EQ(os->invoke(1, &argument, 1, &value), kBadArgumentCount);
    EXPECT_EQ(value.type, VariantType::Empty);

    Ref<CPU> cpu(new CPU(std::make_unique<FixedSource>(256)));
    EXPECT_EQ(cpu->invoke(2, nullptr, 0, &value), kOverflow);
    EXPECT_EQ(value.type, VariantType::Empty);
}

TEST(HostscopeObjectTest, QueryAddsReferencesAndTheLastReleaseDestroys) {
    const long before = module::liveObjects();
    // A new object starts with one reference that belongs to its creator. The three successful
    // queries below add one each, so addReference() goes from 4 to 5, and the count must come down
    // by one whichever interface the release goes through.
    OS* os = new OS(version42());
    EXPECT_EQ(module::liveObjects(), before + 1);

    void* asUnknown = nullptr;
    void* asDispatch = nullptr;
    void* asOs = nullptr;
    ASSERT_EQ(os->query(Unknown::kId, &asUnknown), kOk);
    ASSERT_EQ(os->query(Dispatch::kId, &asDispatch), kOk);
    ASSERT_EQ(os->query(OSInterface::kId, &asOs), kOk);
    EXPECT_EQ(static_cast<OSInterface*>(asOs), static_cast<OSInterface*>(os));
    EXPECT_EQ(static_cast<Dispatch*>(asDispatch), static_cast<Dispatch*>(os));
    EXPECT_EQ(static_cast<Unknown*>(asUnknown), static_cast<Unknown*>(os));

    int sentinel = 0;
    // Starts out non-null to show that a refused query clears the caller's pointer and does not
    // leave an old value that might be released.
    void* wrong = &sentinel;
    EXPECT_EQ(os->query(CPUInterface::kId, &wrong), kNoInterface);
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(os->query(ClassFactory::kId, &wrong), kNoInterface);
    EXPECT_EQ(os->query(OSInterface::kId, nullptr), kInvalidArgument);

    EXPECT_EQ(os->addReference(), 5u);
    EXPECT_EQ(static_cast<Unknown*>(asUnknown)->release(), 4u);
    EXPECT_EQ(static_cast<Dispatch*>(asDispatch)->release(), 3u);
    EXPECT_EQ(static_cast<OSInterface*>(asOs)->release(), 2u);
    EXPECT_EQ(os->release(), 1u);
    EXPECT_EQ(module::liveObjects(), before + 1);
    EXPECT_EQ(os->release(), 0u);
    EXPECT_EQ(module::liveObjects(), before);
}

TEST(HostscopeObjectTest, FactoryCreatesOnlyWhatItCanHandOut) {
    const long before = module::liveObjects();
    Ref<Factory<CPU>> factory(new Factory<CPU>());

    int sentinel = 0;
    void* object = &sentinel;
    // A non-null first argument asks for aggregation, which is refused whatever the interface; the
    // factory merely serves as a handy non-null object.
    EXPECT_EQ(factory->createInstance(factory.get(), CPUInterface::kId, &object), kNoAggregation);
    EXPECT_EQ(object, nullptr);
    // An object that cannot answer for the interface is destroyed again.
    EXPECT_EQ(factory->createInstance(nullptr, OSInterface::kId, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    // The one extra object is the factory itself, which counts as live like the objects it
    // creates.
    EXPECT_EQ(module::liveObjects(), before + 1);

    ASSERT_EQ(factory->createInstance(nullptr, CPUInterface::kId, &object), kOk);
    // The reference handed out by createInstance passes to this Ref without another being added.
    // Otherwise reset() would leave one behind and the final count would not return to its
    // starting value.
    Ref<CPUInterface> cpu(static_cast<CPUInterface*>(object));
    EXPECT_EQ(module::liveObjects(), before + 2);
    cpu.reset();
    factory.reset();
    EXPECT_EQ(module::liveObjects(), before);
}

TEST(HostscopeObjectTest, LocksBalance) {
    Ref<Factory<OS>> factory(new Factory<OS>());
    const long before = module::locks();
    EXPECT_EQ(factory->lockServer(true), kOk);
    EXPECT_EQ(factory->lockServer(true), kOk);
    EXPECT_EQ(module::locks(), before + 2);
    EXPECT_EQ(factory->lockServer(false), kOk);
    EXPECT_EQ(factory->lockServer(false), kOk);
    EXPECT_EQ(module::locks(), before);
    // An unlock without a lock must not cancel someone else's later lock.
    EXPECT_EQ(factory->lockServer(false), kInvalidArgument);
    EXPECT_EQ(module::locks(), before);
}

}  // namespace
}  // namespace hostscope
