/*
 * Loads the built library and drives it as a client would: register its classes, look them up by
 * name, create objects, call their methods and unregister. Registry entries are files under two
 * data folders, one for the user and one for the system, and the fixture points both at a
 * temporary folder. Tests rewrite these entries to see which ones createObject accepts and what
 * error it gives for the others. Registration has to come before lookup by name, whereas the class
 * factory tests go straight to the loaded library.
 */
#include <gtest/gtest.h>

#include <hostscope/classes.h>
#include <hostscope/client.h>
#include <hostscope/registry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace hostscope {
namespace {

using hostscopetest::ScopedEnv;
using hostscopetest::TempDir;

// Resolves links with realpath; a path that cannot be resolved, such as a missing one, comes back
// unchanged.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

// The built library, loaded as a client loads it, with the registry in a temporary folder.
class HostscopeComponentTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use library
    // without checking it.
    void SetUp() override {
        std::string error;
        library = ComponentLibrary::load(HOSTSCOPE_LIBRARY_PATH, error);
        ASSERT_TRUE(library) << error;
    }

    std::string entryFile(const char* progId) const {
        return registry::entryPath(dir / "home", progId);
    }

    // Holds plain copies of a result, so that it can outlive the object, the library reference and
    // the variant it came from.
    struct Called {
        VariantType type = VariantType::Empty;
        std::string text;
        long number = 0;
    };
    // Calls `method` on a fresh object of `progId` created through the registry.
    static Called callByName(const char* progId, const char* method) {
        std::string error;
        auto created = createObject(progId, error);
        EXPECT_TRUE(created) << error;
        Called called;
        // The failure is already recorded above. ASSERT_TRUE cannot be used in a function that
        // returns a value, so an Empty result goes back and the caller's check on the type fails
        // as well.
        if (!created) return called;
        DispatchId id = 0;
        EXPECT_EQ(created->object->idOfName(method, &id), kOk) << method;
        Variant value;
        EXPECT_EQ(created->object->invoke(id, nullptr, 0, &value), kOk) << method;
        called.type = value.type;
        // The text is copied before clear below gives up the variant's contents; value.string must
        // not be read after that.
        if (value.type == VariantType::String) called.text = value.string;
        if (value.type == VariantType::Integer) called.number = value.integer;
        if (value.type == VariantType::UnsignedByte) called.number = value.unsignedByte;
        created->library->clear(value);
        return called;
    }

    // Members are built in this order and destroyed in reverse. Both variables take paths below
    // dir, so dir has to come first.
    TempDir dir;
    ScopedEnv dataHome{"XDG_DATA_HOME", dir / "home"};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", dir / "system"};
    std::unique_ptr<ComponentLibrary> library;
};

TEST_F(HostscopeComponentTest, RegisterCreateByNameCallByNameUnregister) {
    ASSERT_EQ(library->registerServer(), kOk);
    std::string error;
    const auto osEntry = registry::parseEntry(hostscopetest::readFile(entryFile(kOsProgId)), error);
    const auto cpuEntry =
        registry::parseEntry(hostscopetest::readFile(entryFile(kCpuProgId)), error);
    ASSERT_TRUE(osEntry && cpuEntry) << error;
    // The list holds pointers because an initializer list of entries would copy them.
    for (const auto* entry : {&*osEntry, &*cpuEntry}) {
        // The soname link, which an upgrade keeps, not the versioned file behind it.
        EXPECT_EQ(entry->library, HOSTSCOPE_SONAME_LINK);
        EXPECT_EQ(entry->threadingModel, "Apartment");
        EXPECT_EQ(entry->typeLibrary, "Hostscope");
        EXPECT_EQ(entry->typeLibraryVersion, "1.0");
        EXPECT_EQ(entry->typeLibraryId, kTypeLibraryId);
    }
    EXPECT_EQ(osEntry->progId, "Hostscope.OS");
    EXPECT_EQ(osEntry->classId, kOsClassId);
    EXPECT_EQ(cpuEntry->progId, "Hostscope.CPU");
    EXPECT_EQ(cpuEntry->classId, kCpuClassId);

    auto called = callByName(kOsProgId, "OSStringValue");
    ASSERT_EQ(called.type, VariantType::String);
    EXPECT_TRUE(called.text.starts_with("Operating System: Unrecognised Platform")) << called.text;
    called = callByName(kCpuProgId, "CPUGetCPUUsage");
    ASSERT_EQ(called.type, VariantType::Integer);
    // Usage depends on the machine at that moment, so just the range of a percentage can be
    // checked.
    EXPECT_GE(called.number, 0);
    EXPECT_LE(called.number, 100);
    EXPECT_EQ(callByName(kCpuProgId, "CPUGetCPUUsageAverage").type, VariantType::UnsignedByte);

    ASSERT_EQ(library->unregisterServer(), kOk);
    EXPECT_FALSE(std::filesystem::exists(entryFile(kOsProgId)));
    EXPECT_FALSE(std::filesystem::exists(entryFile(kCpuProgId)));
    // With the entry files gone the name no longer resolves, even though the library is still
    // loaded in this process.
    EXPECT_FALSE(createObject(kOsProgId, error));
    EXPECT_NE(error.find("not registered"), std::string::npos) << error;
}

TEST_F(HostscopeComponentTest, UnregisterKeepsEntriesOfOtherLibraries) {
    ASSERT_EQ(library->registerServer(), kOk);
    const std::string other = dir / "other/libhostscope.so";
    hostscopetest::writeFile(other, "");
    std::string entry = hostscopetest::readFile(entryFile(kOsProgId));
    const std::string ours = HOSTSCOPE_SONAME_LINK;
    // Leaves the entry valid in all other respects, so the library path alone decides whose it is.
    entry.replace(entry.find(ours), ours.size(), other);
    hostscopetest::writeFile(entryFile(kOsProgId), entry);

    // The result is kOk although one entry stays, because the CPU entry was still this library's
    // and was removed.
    ASSERT_EQ(library->unregisterServer(), kOk);
    EXPECT_TRUE(std::filesystem::exists(entryFile(kOsProgId)));
    EXPECT_FALSE(std::filesystem::exists(entryFile(kCpuProgId)));
}

// On a merged /usr the loader may reach the library through the /lib -> usr/lib link: the entry
// names the file itself, by its soname link in the real folder.
TEST_F(HostscopeComponentTest, ALibraryReachedThroughALinkedFolderNamesItsRealPlace) {
    const std::string real = canonical(HOSTSCOPE_LIBRARY_PATH);
    const std::string versioned = std::filesystem::path(real).filename();
    const std::string soname = std::filesystem::path(HOSTSCOPE_SONAME_LINK).filename();
    const std::string folder = dir / "root/usr/lib/hostscope";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(real, folder + "/" + versioned);
    // The link holds the bare file name, so it resolves within its own folder, as an installed
    // soname link does.
    std::filesystem::create_symlink(versioned, folder + "/" + soname);
    std::filesystem::create_directory_symlink("usr/lib", dir / "root/lib");

    std::string error;
    // The / binds tighter than the +, so the folder path is formed first and the soname is then
    // appended to it.
    const auto linked = ComponentLibrary::load(dir / "root/lib/hostscope/" + soname, error);
    ASSERT_TRUE(linked) << error;
    ASSERT_EQ(linked->registerServer(), kOk);
    const auto found = registry::findClass(kOsProgId, error);
    ASSERT_TRUE(found) << error;
    // Just the folder is made canonical. Resolving the whole path would follow the soname link too
    // and give the versioned file, which the entry must not name.
    EXPECT_EQ(found->entry.library, canonical(dir / "root/usr/lib/hostscope") + "/" + soname);
    EXPECT_TRUE(createObject(kOsProgId, error)) << error;
}

// kFalse tells a call that found nothing to remove from one that removed entries, so a second call
// in a row gives kFalse again.
TEST_F(HostscopeComponentTest, UnregisterSaysWhenNothingWasRegistered) {
    EXPECT_EQ(library->unregisterServer(), kFalse);
    ASSERT_EQ(library->registerServer(), kOk);
    EXPECT_EQ(library->unregisterServer(), kOk);
    EXPECT_EQ(library->unregisterServer(), kFalse);
}

// With a user's environment (sudo -E) root would run a user's library's constructors as root.
TEST_F(HostscopeComponentTest, RootLoadsOnlyLibrariesThatOnlyRootControls) {
    // Changing owners needs root, and the refusals tested here apply to a process that runs as
    // root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string copy = dir / "user/libhostscope.so";
    std::filesystem::create_directories(dir / "user");
    std::filesystem::copy_file(HOSTSCOPE_LIBRARY_PATH, copy);
    std::string error;
    // The unchanged copy has to load first; otherwise the refusals below could have some other
    // cause.
    EXPECT_TRUE(ComponentLibrary::load(copy, error)) << error;

    // The expected message below spells this number out, so the two must change together.
    constexpr uid_t kUser = 65534;
    // Takes the file first, then its folder: whoever owns the folder could replace the file. The
    // owner is put back after each round so that one path is wrong at a time, and the error must
    // name that path.
    for (const std::string& owned : {copy, dir / "user"}) {
        ASSERT_EQ(chown(owned.c_str(), kUser, 0), 0);
        EXPECT_FALSE(ComponentLibrary::load(copy, error)) << owned;
        EXPECT_NE(error.find("as root: " + owned + " belongs to uid 65534"), std::string::npos)
            << error;
        ASSERT_EQ(chown(owned.c_str(), 0, 0), 0);
    }
    // The file belongs to root again, so the write permission for group and others is the one
    // reason left to refuse it.
    ASSERT_EQ(chmod(copy.c_str(), 0666), 0);
    EXPECT_FALSE(ComponentLibrary::load(copy, error));
    EXPECT_NE(error.find("is writable by others than root"), std::string::npos) << error;
}

TEST_F(HostscopeComponentTest, ClientRefusesEntriesWithoutAUsableLibrary) {
    const std::string notALibrary = dir / "not-a-library.so";
    hostscopetest::writeFile(notALibrary, "text");
    const struct {
        std::string library;
        const char* reason;
    } cases[] = {
        // Relative to the entry's folder, where there is none.
        {"lib/libhostscope.so", "classes/lib/libhostscope.so does not exist"},
        {"libhostscope.so", "classes/libhostscope.so does not exist"},
        {dir / "missing/libhostscope.so", "does not exist"},
        {dir.path(), "is not a file"},
        {notALibrary, "cannot load"},
    };
    // Each round overwrites the same user entry, so the library path is what differs between
    // cases. The reason is matched as a part of the message, which for relative paths also shows
    // the folder they were resolved against.
    for (const auto& c : cases) {
        registry::ClassEntry entry{kOsProgId,     kOsClassId,       c.library,
                                   "Apartment",   kTypeLibraryName, kTypeLibraryVersion,
                                   kTypeLibraryId};
        hostscopetest::writeFile(entryFile(kOsProgId), registry::formatEntry(entry));
        std::string error;
        EXPECT_FALSE(createObject(kOsProgId, error)) << c.library;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // A relative path that leads to the library serves, as the installed entries use it.
    const auto classes = std::filesystem::path(entryFile(kOsProgId)).parent_path();
    registry::ClassEntry relative{
        kOsProgId,
        kOsClassId,
        std::filesystem::path(canonical(HOSTSCOPE_LIBRARY_PATH)).lexically_relative(classes),
        "Apartment",
        kTypeLibraryName,
        kTypeLibraryVersion,
        kTypeLibraryId};
    // Makes sure the path really is relative and climbs out of the classes folder; an absolute one
    // would load as well and prove nothing.
    ASSERT_TRUE(relative.library.starts_with("../")) << relative.library;
    hostscopetest::writeFile(entryFile(kOsProgId), registry::formatEntry(relative));
    {
        std::string error;
        EXPECT_TRUE(createObject(kOsProgId, error)) << error;
    }

    // A system entry serves when the user has none, but only for a class the library knows.
    std::filesystem::remove(entryFile(kOsProgId));
    // Pairs the CPU name with the OS class id. The creation below still succeeds, so it is the
    // class id in the entry, not the name, that the library is asked for.
    registry::ClassEntry entry{kCpuProgId,    kOsClassId,       canonical(HOSTSCOPE_LIBRARY_PATH),
                               "Apartment",   kTypeLibraryName, kTypeLibraryVersion,
                               kTypeLibraryId};
    hostscopetest::writeFile(registry::entryPath(dir / "system", kCpuProgId),
                             registry::formatEntry(entry));
    std::string error;
    EXPECT_TRUE(createObject(kCpuProgId, error)) << error;
    // A well-formed id that belongs to no class: the entry is found and the library loads, but the
    // library then turns the request down.
    entry.classId = kTypeLibraryId;
    hostscopetest::writeFile(registry::entryPath(dir / "system", kCpuProgId),
                             registry::formatEntry(entry));
    EXPECT_FALSE(createObject(kCpuProgId, error));
    EXPECT_NE(error.find("class not available"), std::string::npos) << error;
}

// Live factories, live objects and server locks each keep the library in use. The test drops them
// one at a time, so that each kFalse has a known cause and kOk returns when the last is gone.
TEST_F(HostscopeComponentTest, CanUnloadNowOnlyWithoutObjectsFactoriesOrLocks) {
    EXPECT_EQ(library->canUnloadNow(), kOk);
    void* raw = nullptr;
    ASSERT_EQ(library->getClassObject(kCpuClassId, ClassFactory::kId, &raw), kOk);
    // The Ref takes over the reference that came back in raw without adding one. An extra
    // reference would keep the factory alive and the final kOk out of reach.
    Ref<ClassFactory> factory(static_cast<ClassFactory*>(raw));
    EXPECT_EQ(library->canUnloadNow(), kFalse);

    ASSERT_EQ(factory->createInstance(nullptr, CPUInterface::kId, &raw), kOk);
    Ref<CPUInterface> cpu(static_cast<CPUInterface*>(raw));
    ASSERT_EQ(factory->lockServer(true), kOk);
    factory.reset();
    EXPECT_EQ(library->canUnloadNow(), kFalse);  // object and lock
    cpu.reset();
    EXPECT_EQ(library->canUnloadNow(), kFalse);  // lock

    ASSERT_EQ(library->getClassObject(kOsClassId, Unknown::kId, &raw), kOk);
    Ref<ClassFactory> osFactory;
    ASSERT_EQ(queryInterface(static_cast<Unknown*>(raw), osFactory), kOk);
    // queryInterface gave osFactory a reference of its own, so the one from getClassObject, still
    // held through raw, has to be released by hand.
    static_cast<Unknown*>(raw)->release();
    // The lock was taken through the CPU factory and is undone through the OS factory: it counts
    // for the library as a whole, not for one factory.
    EXPECT_EQ(osFactory->lockServer(false), kOk);
    EXPECT_EQ(library->canUnloadNow(), kFalse);  // factory
    osFactory.reset();
    EXPECT_EQ(library->canUnloadNow(), kOk);
}

TEST_F(HostscopeComponentTest, GetClassObjectRefusesWhatItCannotServe) {
    // Gives raw a non-null value to start with, so that the null found after the first refusal
    // must have been written by the call.
    int sentinel = 0;
    void* raw = &sentinel;
    EXPECT_EQ(library->getClassObject(kTypeLibraryId, ClassFactory::kId, &raw), kClassNotAvailable);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(library->getClassObject(kOsClassId, Dispatch::kId, &raw), kNoInterface);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(library->getClassObject(kOsClassId, ClassFactory::kId, nullptr), kInvalidArgument);
    // None of the refused requests may leave a factory behind that would still count as in use.
    EXPECT_EQ(library->canUnloadNow(), kOk);
}

}  // namespace
}  // namespace hostscope
