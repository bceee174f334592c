// The shared library's exports served by simulated boards plugged into this process.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "simboard/usb_bus.h"

namespace bridgelink::testing {

// Empties the bus before and after each test, so that boards plugged in by one test are not there
// for the next.
class SimExportsFixture : public ::testing::Test {
  protected:
    SimExportsFixture() {
        // The last argument makes setenv replace a value inherited from the caller's environment.
        setenv(simboard::UsbBus::kBoardsVariable, "", 1);
        simboard::UsbBus::process().clear();
    }
    ~SimExportsFixture() override {
        simboard::UsbBus::process().clear();
        for (const auto& path : files_)
            unlink(path.c_str());
    }

    // Fixes the ambient value and powers the board before it joins the bus. The returned pointer
    // shares ownership with the caller, who can go on inspecting the board.
    std::shared_ptr<simboard::Board> plug(int number) {
        auto board = std::make_shared<simboard::Board>();
        board->ambient().fix(25.0);
        board->powerOn();
        simboard::UsbBus::process().plug(number, board);
        return board;
    }

    // A temporary file holding text; removed with the fixture.
    std::string writeFile(const std::string& text) {
        char path[] = "/tmp/bridgelink-test-XXXXXX";
        // mkstemp creates the file and writes the final name into path, which must therefore be a
        // writable array. The stream below reopens the file by that name.
        const int fd = mkstemp(path);
        close(fd);
        std::ofstream(path, std::ios::binary) << text;
        files_.emplace_back(path);
        return path;
    }

  private:
    std::vector<std::string> files_;
};

}  // namespace bridgelink::testing
