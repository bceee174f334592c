// The library finds the files installed beside it whichever folder link the loader came through:
// on a merged /usr, /lib is a link to usr/lib, and the folder the loader names is /lib/...
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Builds a small installed tree under the temporary folder, with the library and its id list below
// usr and a link named lib beside it, so the lookup runs without touching the system's own
// folders.
class InstalledLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart; the removal below clears what an earlier run
        // with the same id may have left.
        root_ = fs::temp_directory_path() / ("bridgelink-layout-" + std::to_string(getpid()));
        fs::remove_all(root_);
        const fs::path usr = root_ / "usr";
        fs::create_directories(usr / INSTALL_LIBDIR);
        fs::create_directories(usr / INSTALL_DATADIR / "bridgelink");
        fs::copy_file(fs::canonical(BRIDGELINK_LIBRARY),
                      usr / INSTALL_LIBDIR / fs::path(BRIDGELINK_LIBRARY).filename());
        idList_ = usr / INSTALL_DATADIR / "bridgelink" / "usb-ids";
        std::ofstream(idList_) << "1234:abcd\n";
        // The target is relative, so it resolves inside root_ and not to the system's /usr/lib.
        fs::create_directory_symlink("usr/lib", root_ / "lib");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path idList_;
};

TEST_F(InstalledLayoutTest, UsbIdListIsFoundThroughTheLibLink) {
    const fs::path throughLink = root_ / INSTALL_LIBDIR / fs::path(BRIDGELINK_LIBRARY).filename();
    // The link made in SetUp is named lib, so a library folder such as lib64 would not be reached
    // through it.
    ASSERT_TRUE(fs::path(INSTALL_LIBDIR).begin()->string() == "lib") << INSTALL_LIBDIR;
    void* library = dlopen(throughLink.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Describe = std::int32_t (*)(char*, std::int32_t);
    const auto describe = reinterpret_cast<Describe>(dlsym(library, "DescribeUsbIds"));
    ASSERT_NE(describe, nullptr);
    char text[4096] = {};
    ASSERT_GT(describe(text, sizeof text), 0);
    const std::string report = text;
    // The report is expected to give the resolved path, hence canonical: the temporary folder may
    // itself lie behind a link.
    EXPECT_NE(report.find("list\t" + fs::canonical(idList_).string()), std::string::npos) << report;
    EXPECT_NE(report.find("id\t1234:abcd"), std::string::npos) << report;
}

}  // namespace
